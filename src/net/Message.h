#pragma once
// What the socket's worker threads hand to the main thread: decoded packet records and
// connection events.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/Bytes.h"

namespace keel {

// One decoded packet record. Made on a receive thread, consumed on the main thread.
struct Message {
    Message() = default;
    Message(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data)
        : PacketId(packetId), MsgName(std::move(msgName)), ReqId(reqId), Data(std::move(data)) {}

    std::int32_t PacketId = 0;  // of the frame the record came from
    std::string MsgName;        // UTF-8
    std::int32_t ReqId = 0;
    Bytes Data;                 // possibly empty
};

enum class ConnEvent : std::int32_t { Connected = 0, Disconnected = 1 };

// Names of the connection events; the network manager's Lua handlers are Connect and Disconnect.
struct Protocal {
    static constexpr const char* Connect = "OnConnect";
    static constexpr const char* Exception = "OnException";
    static constexpr const char* Disconnect = "OnDisconnect";
};

// Limits of the receive path: the network manager's settings.
struct ReceiveLimits {
    // The longest frame, counted from its flag byte (its length field L); a longer one is
    // malformed as soon as its length field arrives.
    std::size_t maxFrameLength = std::size_t(64) << 20;
    // The most a compressed payload may inflate to.
    std::size_t maxInflatedLength = std::size_t(16) << 20;
};

// Where the socket delivers what it decodes. Called from worker threads.
class NetSink {
public:
    virtual ~NetSink() = default;
    virtual void AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) = 0;
    virtual void AddConnEvent(ConnEvent evt) = 0;
    // Drops every undelivered record and event.
    virtual void CleanNetEvents() = 0;

    // Back-pressure: true while the sink holds more records than it should take, so the
    // connection stops reading (and TCP flow control slows the server down).
    virtual bool Full() const { return false; }
    // Runs resume once the sink is no longer full (at once when it is not), on any thread.
    virtual void WhenDrained(std::function<void()> resume) { resume(); }
    virtual ReceiveLimits limits() const { return {}; }
};

}  // namespace keel
