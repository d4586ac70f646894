// keel.Util: the utilities as scripts see them.
#include "util/UtilLua.h"

#include "lua/bind/Bind.h"
#include "lua/bind/CoreTypesLua.h"
#include "util/Util.h"

namespace keel {

namespace lua {
// Any script value for the numeric conversions.
template <>
struct Conv<Variant> {
    // Tests the actual type with lua_type, because lua_isnumber and lua_isstring also accept
    // values that merely convert: the text "12" would pass as a number. An argument that was not
    // passed (LUA_TNONE) is accepted like nil, while tables, functions and userdata are refused.
    // The types listed here must match the cases of Get; one added only here would end in the
    // throw there.
    static bool Is(lua_State* L, int i) {
        const int t = lua_type(L, i);
        return t == LUA_TNIL || t == LUA_TNONE || t == LUA_TBOOLEAN || t == LUA_TNUMBER || t == LUA_TSTRING;
    }
    // Keeps the script value's own kind in the Variant and converts nothing between text and
    // numbers. Turning the value into an integer or a float is left to the function that receives
    // the Variant, so the conversion rules stay in one place.
    static Variant Get(lua_State* L, int i) {
        switch (lua_type(L, i)) {
            // A missing argument and an explicit nil both become the empty alternative, so the
            // receiving function cannot tell them apart.
            case LUA_TNONE:
            case LUA_TNIL: return std::monostate{};
            case LUA_TBOOLEAN: return lua_toboolean(L, i) != 0;
            case LUA_TNUMBER:
                // Integers are tested first so that they keep all 64 bits. As a double,
                // 9007199254740993 would become 9007199254740992. The script number 3 therefore
                // arrives as an integer and 3.0 as a double.
                if (lua_isinteger(L, i)) return static_cast<std::int64_t>(lua_tointeger(L, i));
                return static_cast<double>(lua_tonumber(L, i));
            // Text stays text even when it looks like a number, since the switch goes by the
            // actual type.
            case LUA_TSTRING: return Conv<std::string>::Get(L, i);
            // Reached for the types that Is refuses, when Get is called without that test. The
            // error carries the argument's index, the accepted types and the type found.
            default: throw ArgError{i, "nil, boolean, number or string", LuaTypeName(L, i)};
        }
    }
    // Wider than what is accepted: a table is still refused.
    static std::string Name() { return "any"; }
};
}  // namespace lua

namespace {
// Turns a script's optional limit into the size that Unzip and UnzipBytes take. A limit left out
// gives the default, and 0 is passed on as a real limit of no bytes, not as a request for the
// default.
std::size_t UnzipLimit(std::optional<std::int64_t> limit) {
    if (!limit) return Util::kUnzipLimit;
    // The sign must be checked before the cast: on a 64-bit build -1 would turn into
    // 18446744073709551615, which is no limit at all.
    if (*limit < 0) throw ArgumentError("The limit of " + std::to_string(*limit) + " bytes is negative (Parameter 'limit').");
    return static_cast<std::size_t>(*limit);
}
}  // namespace

// Registers the script-side names of Util, mostly as plain function pointers. A lambda stands
// where a pointer would not do: to choose among overloads, to take bytes as a ByteSpan, or to fill
// in the unzip limit, since a function pointer carries no default arguments. md5bytes takes an
// optional so that nil reaches the overload returning "". Random needs its casts because the bare
// name fits both the integer and the float version.
void DescribeUtilLua() {
    // Kept ahead of the table below, whose entries take SceneObject and Transform and return
    // Component references.
    lua::DescribePlatformTypes();
    // The parameter names and descriptions are plain text that nothing checks against the C++
    // signatures, so change both together. The two unzip entries spell out the default limit in
    // words; a new value of Util::kUnzipLimit needs new text there too.
    KEEL_LUA_ONCE({
        using lua::Class;
        Class<Util>("Util", "General utilities.")
            .Static("Int", &Util::Int, "o", "32-bit integer conversion (ties to even; text parsed invariantly)")
            .Static("Long", &Util::Long, "o", "64-bit integer conversion")
            .Static("Float", &Util::Float, "o", "Single precision rounded to 2 decimals (ties to even)")
            .Static("Random", "min, max", "Integers: uniform in [min, max); numbers: uniform in [min, max]",
                    static_cast<std::int32_t (*)(std::int32_t, std::int32_t)>(&Util::Random),
                    static_cast<float (*)(float, float)>(&Util::Random))
            .Static("Uid", &Util::Uid, "uid", "The part after the last \"_\"")
            .Static("GetGBLength", &Util::GetGBLength, "utf8String", "Byte count of the text in the GBK code page")
            .Static("ToBase64String", [](ByteSpan b) { return Util::ToBase64String(b); }, "bytes", "Standard Base64")
            .Static("FromBase64String", &Util::FromBase64String, "str", "Bytes of Base64 text")
            .Static("GetTime", &Util::GetTime, "", "Milliseconds since 1970-01-01 UTC")
            .Static("md5str", &Util::md5str, "source", "MD5 of the text as 32 lower-case hex digits")
            .Static("md5bytes", [](std::optional<Bytes> b) { return Util::md5bytes(b); }, "data", "MD5 of bytes (\"\" for nil)")
            .Static("md5file", &Util::md5file, "file", "MD5 of a file's content (\"\" on error)")
            .Static("ComputeHash", [](ByteSpan b) { return Util::ComputeHash(b); }, "data", "32-bit hash of the bundle offset")
            .Static("NameBytes", &Util::NameBytes, "name", "Escaped bytes of a name, cut to its bundle offset")
            .Static("Escape", [](ByteSpan b) { return Util::Escape(b); }, "content", "The native transform \"escape\"")
            .Static("Strip", [](ByteSpan b) { return Util::Strip(b); }, "content", "The native transform \"strip\"")
            .Static("Zip", &Util::Zip, "str", "gzip stream of the text")
            .Static("UnzipBytes", [](ByteSpan b, std::optional<std::int64_t> limit) { return Util::UnzipBytes(b, UnzipLimit(limit)); },
                    "bytes [, limit]", "Decompressed gzip stream, at most limit bytes (default 256 MiB)")
            .Static("Unzip", [](ByteSpan b, std::optional<std::int64_t> limit) { return Util::Unzip(b, UnzipLimit(limit)); },
                    "bytes [, limit]", "Decompressed gzip stream as text, at most limit bytes (default 256 MiB)")
            .Static("PackZip", &Util::PackZip, "source, target", "Zip archive of a directory tree")
            .Static("fileSize", &Util::fileSize, "file", "A file's length in bytes")
            .Static("GetFileText", &Util::GetFileText, "path", "A whole file as text")
            .Static("WriteFile", [](const std::string& p, ByteSpan b) { Util::WriteFile(p, b); }, "path, bytes",
                    "Writes a file, creating its directory")
            .Static("WriteTextFile", &Util::WriteTextFile, "path, content", "Writes a UTF-8 text file")
            .Static("EnsureHaveDir", &Util::EnsureHaveDir, "path", "Creates the parent directory of path")
            .Static("DeleteDir", &Util::DeleteDir, "path", "Deletes a directory with its content")
            .Static("DirectoryCopy", &Util::DirectoryCopy, "sourceDirName, destDirName", "Recursive copy")
            .Static("IsIgnoreFile", &Util::IsIgnoreFile, "path", "The packing filter")
            .Static("Child", "go, subnode", "The descendant at a \"/\"-separated path",
                    [](SceneObject* go, std::string_view p) { return Util::Child(go, p); },
                    [](Transform* go, std::string_view p) { return Util::Child(go, p); })
            .Static("Peer", "go, subnode", "The object at a path starting from go's parent",
                    [](SceneObject* go, std::string_view p) { return Util::Peer(go, p); },
                    [](Transform* go, std::string_view p) { return Util::Peer(go, p); })
            .Static("GetComponent", "go, subnode, kind", "The component of a kind on the descendant at a path",
                    [](SceneObject* go, std::string_view p, std::string_view kind) -> Ref<Component> {
                        // The path may lead to no object, so the result is tested before use. A
                        // wrong path and a missing component both come back as null, and a script
                        // cannot tell which of them happened.
                        auto o = Util::Child(go, p);
                        // The kind is looked up by name at run time, since a script has no C++
                        // type to pass.
                        return o ? o->GetComponent(kind) : nullptr;
                    },
                    [](Transform* go, std::string_view p, std::string_view kind) -> Ref<Component> {
                        // The same lookup starting from a Transform, so that scripts can pass
                        // either kind of object. Child is overloaded for both, which is why the
                        // two bodies read alike; a change to one belongs in the other as well.
                        auto o = Util::Child(go, p);
                        return o ? o->GetComponent(kind) : nullptr;
                    })
            .Static("ClearChild", &Util::ClearChild, "go", "Destroys every child at the end of the frame")
            .Static("GetPlayerData", &Util::GetPlayerData, "key", "A stored setting (\"\" when absent)")
            .Static("SetPlayerData", &Util::SetPlayerData, "key, value", "Stores a setting")
            .Static("CleanPlayerData", &Util::CleanPlayerData, "", "Deletes every stored setting")
            .Static("GetPlatformUrl", &Util::GetPlatformUrl, "", "The persistent data directory")
            .Static("IsEditor", &Util::IsEditor, "", "Development editor build")
            .Static("IsAndroid", &Util::IsAndroid, "", "Android build")
            .Static("IsWin", &Util::IsWin, "", "Windows build")
            .Static("IsIos", &Util::IsIos, "", "iOS build")
            .Static("GetPlayformStr", &Util::GetPlayformStr, "", "\"ANDROID\", \"IPHONE\", \"WINDOWS\", the editor's, or \"\"")
            .Static("ModeInfo", &Util::ModeInfo, "", "Always \"\"")
            .Static("GetDevice", &Util::GetDevice, "", "The device model")
            .Static("GetDeviceOS", &Util::GetDeviceOS, "", "\"Android\", \"IOS\" or the platform's name")
            .Static("GetDeviceId", &Util::GetDeviceId, "", "The device's unique identifier")
            .Static("GetDeviceMemory", &Util::GetDeviceMemory, "", "System memory in MB, as text")
            .Static("GetOperatingSystem", &Util::GetOperatingSystem, "", "The operating-system description")
            .Static("GetSystemInfoProcessorFrequency", &Util::GetSystemInfoProcessorFrequency, "", "Processor MHz")
            .Static("GetProcessorCount", &Util::GetProcessorCount, "", "Number of processors")
            .Static("GetTotalReservedMemory", &Util::GetTotalReservedMemory, "", "Reserved memory, MB")
            .Static("GetTotalAllocatedMemory", &Util::GetTotalAllocatedMemory, "", "Allocated memory, MB")
            .Static("GetTotalUnusedReservedMemory", &Util::GetTotalUnusedReservedMemory, "", "Reserved but unused memory, MB")
            .Static("GCCollect", &Util::GCCollect, "", "Reclaims unreferenced memory now");
    });
}

}  // namespace keel
