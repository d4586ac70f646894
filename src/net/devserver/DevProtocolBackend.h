#pragma once
// The side of DevProtocol built with libprotobuf. It lives in a library of its own,
// libkeel_devprotocol.so, which the server opens when it first needs a protocol: the program itself
// does not link libprotobuf, so a client that never answers a request does not load it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/devserver/DevProtocol.h"

namespace keel {

struct DevProtocol::Impl {
    virtual ~Impl() = default;
    virtual bool Knows(std::string_view typeName) const = 0;
    virtual std::optional<Bytes> Answer(std::string_view requestName, std::string_view replyName, ByteSpan body,
                                        std::string& why) = 0;
    virtual Bytes MakePush(std::string_view typeName, std::int64_t seq) = 0;
};

// The library's file and its one entry point: the protocol of a descriptor set, FormatError when
// the bytes are not a usable one.
inline constexpr char kDevProtocolLibrary[] = "libkeel_devprotocol.so";
inline constexpr char kDevProtocolEntry[] = "KeelDevProtocolBuild";
using DevProtocolBuild = DevProtocol::Impl* (*)(const std::uint8_t* data, std::size_t size);

}  // namespace keel
