/*
 * Forwards the development server's protocol calls to an implementation that lives in a separately
 * opened library. Load reads the whole file and hands its bytes to FromBytes, which looks up the
 * library's entry point and wraps the object it builds. Answer pairs each request name with its
 * reply name on the way through.
 */
#include "net/devserver/DevProtocol.h"

#include <fstream>
#include <sstream>

#include "net/devserver/DevProtocolBackend.h"
#include "platform/Error.h"
#include "platform/LazyLibrary.h"

namespace keel {

std::string ReplyName(std::string_view requestName) {
    constexpr std::string_view kRequest = "Request";
    // The strict size test keeps a bare "Request" from losing its whole name: it becomes
    // "RequestReply", not "Reply".
    if (requestName.size() > kRequest.size() && requestName.ends_with(kRequest))
        return std::string(requestName.substr(0, requestName.size() - kRequest.size())) + "Reply";
    return std::string(requestName) + "Reply";
}

DevProtocol::DevProtocol(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DevProtocol::~DevProtocol() = default;

std::unique_ptr<DevProtocol> DevProtocol::Load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw IoError("Cannot read the protocol file " + path + ".");
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::string s = ss.str();
    return FromBytes(AsSpan(s));
}

std::unique_ptr<DevProtocol> DevProtocol::FromBytes(ByteSpan bytes) {
    // Static, so the library object is made once and stays past this call: the returned Impl runs
    // code from that library.
    static LazyLibrary lib(LazyLibrary::Own{}, kDevProtocolLibrary);
    const auto build = lib.Function<DevProtocolBuild>(kDevProtocolEntry);
    return std::unique_ptr<DevProtocol>(new DevProtocol(std::unique_ptr<Impl>(build(bytes.data(), bytes.size()))));
}

bool DevProtocol::Knows(std::string_view typeName) const { return impl_->Knows(typeName); }

std::optional<Bytes> DevProtocol::Answer(std::string_view requestName, ByteSpan body, std::string& why) {
    return impl_->Answer(requestName, ReplyName(requestName), body, why);
}

Bytes DevProtocol::MakePush(std::string_view typeName, std::int64_t seq) { return impl_->MakePush(typeName, seq); }

}  // namespace keel
