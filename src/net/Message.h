#pragma once
// What the socket's worker threads hand to the main thread: decoded packet records and
// connection events.
#include <cstdint>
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

// Where the socket delivers what it decodes. Called from worker threads.
class NetSink {
public:
    virtual ~NetSink() = default;
    virtual void AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) = 0;
    virtual void AddConnEvent(ConnEvent evt) = 0;
    // Drops every undelivered record and event.
    virtual void CleanNetEvents() = 0;
};

}  // namespace keel
