/*
 * Reads packed files on Android by calling static methods of a Java helper class. The public
 * methods share one call path through the JavaBridge service, then unpack the result by type.
 */
#include "launcher/AndroidPlugin.h"

#include "platform/Engine.h"
#include "platform/JavaBridge.h"

namespace keel {

const std::string& AndroidPlugin::ClassName() {
    static const std::string name = JavaBridge::kAssetHelperClass;
    return name;
}

namespace {
// Callers must ask for the same kind they unpack afterwards, since a mismatch looks like a missing
// asset.
JavaValue CallHelper(std::string_view method, JavaType::Kind result, std::string_view path) {
    return Engine::Get().service<JavaBridge>().CallStatic(AndroidPlugin::ClassName(), method, JavaType::Of(result),
                                                          {std::string(path)});
}
}  // namespace

OptBytes AndroidPlugin::GetAssetBytes(std::string_view path) {
    JavaValue v = CallHelper("getAssetBytes", JavaType::ByteArray, path);
    // A value that holds no byte array becomes nullopt; an empty array is still a result.
    if (auto* b = std::get_if<Bytes>(&v)) return std::move(*b);
    return std::nullopt;
}

bool AndroidPlugin::IsAssetExists(std::string_view path) {
    JavaValue v = CallHelper("isAssetExists", JavaType::Boolean, path);
    // False covers both a "no" from the helper and a result that is not a boolean.
    auto* b = std::get_if<bool>(&v);
    return b && *b;
}

std::optional<std::string> AndroidPlugin::GetAssetString(std::string_view path) {
    JavaValue v = CallHelper("getAssetString", JavaType::String, path);
    if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
    return std::nullopt;
}

}  // namespace keel
