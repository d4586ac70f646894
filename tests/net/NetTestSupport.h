#pragma once
// Helpers of the network tests: a sink that records what the decoder hands over, server frames
// built by hand, and waiting on worker threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ByteBuffer.h"
#include "net/Message.h"
#include "platform/Bytes.h"
#include "util/Util.h"

namespace keel::test {

struct Rec {
    std::int32_t packetId;
    std::string name;
    std::int32_t reqId;
    Bytes data;
    friend bool operator==(const Rec&, const Rec&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "(" << r.packetId << ", \"" << r.name << "\", " << r.reqId << ", " << r.data.size() << " bytes)";
}

class CaptureSink : public NetSink {
public:
    void AddEvent(std::int32_t packetId, std::string msgName, std::int32_t reqId, Bytes data) override {
        std::lock_guard lock(mutex);
        records.push_back({packetId, std::move(msgName), reqId, std::move(data)});
    }
    void AddConnEvent(ConnEvent evt) override {
        std::lock_guard lock(mutex);
        events.push_back(evt);
    }
    void CleanNetEvents() override {
        std::lock_guard lock(mutex);
        ++cleans;
    }
    std::mutex mutex;
    std::vector<Rec> records;
    std::vector<ConnEvent> events;
    int cleans = 0;
};

inline void Put32(Bytes& b, std::int32_t v) {
    const std::size_t at = b.size();
    b.resize(at + 4);
    StoreBigInt32(b.data() + at, v);
}

// One record as the server encodes it, with R = 6 + N + data unless given.
inline Bytes RecordBytes(std::int32_t reqId, const std::string& name, const Bytes& data, std::int64_t r = -1) {
    Bytes b;
    Put32(b, static_cast<std::int32_t>(r >= 0 ? r : static_cast<std::int64_t>(6 + name.size() + data.size())));
    Put32(b, reqId);
    b.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes Payload(std::int32_t packetId, const std::vector<Bytes>& records) {
    Bytes p;
    Put32(p, packetId);
    for (const auto& r : records) p.insert(p.end(), r.begin(), r.end());
    return p;
}

// A server frame: L, flag, payload (gzip-compressed when flag is 1 and zip is set).
inline Bytes ServerFrame(const Bytes& payload, std::uint8_t flag = 0, bool zip = true) {
    Bytes body = payload;
    if (flag == 1 && zip) body = Util::Zip(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    Bytes f;
    Put32(f, static_cast<std::int32_t>(body.size() + 1));
    f.push_back(flag);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Polls until pred() holds or the time is up; step runs between polls (an engine tick, say).
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
                      const std::function<void()>& step = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (step) step();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (step) step();
    return pred();
}

}  // namespace keel::test
