#pragma once
// The development server's answers, built with libprotobuf over a descriptor set. The libprotobuf
// side is a library of its own (DevProtocolBackend.h), opened by the first FromBytes.
//
// A reply copies from the request every field that the reply type has under the same name with
// the same type, then fills a few conventional fields that are still unset: "server_time",
// "time" and "timestamp" (integers) get the current time in milliseconds, "session" and "token"
// (strings) a fresh "dev-N" value. A push sets "seq", "id" or "index" to its sequence number,
// "text", "content", "message" or "msg" to "push #N", and the time fields as above.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace keel {

// "net.LoginRequest" -> "net.LoginReply"; a name that does not end in "Request" gets "Reply"
// appended.
std::string ReplyName(std::string_view requestName);

class DevProtocol {
public:
    // Reads a FileDescriptorSet. IoError when the file cannot be read or the protocol library is
    // missing, FormatError when it is not a usable descriptor set.
    static std::unique_ptr<DevProtocol> Load(const std::string& path);
    static std::unique_ptr<DevProtocol> FromBytes(ByteSpan descriptorSet);
    ~DevProtocol();

    bool Knows(std::string_view typeName) const;
    // The reply body for a request, or nullopt with the reason in why (unknown request or reply
    // type, a body that does not decode).
    std::optional<Bytes> Answer(std::string_view requestName, ByteSpan body, std::string& why);
    // A push body of the given type; empty when the type is unknown.
    Bytes MakePush(std::string_view typeName, std::int64_t seq);

    struct Impl;

private:
    explicit DevProtocol(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace keel
