#pragma once
// General utilities for the scripts and the resource manager: conversions, random numbers, text
// measures, Base64, time, digests and the bundle-offset hash, gzip and zip packing, file and
// directory operations, scene-object lookups and the wrappers of the native byte transforms.
//
// All operations are static. The pure ones (conversions, text, time, digests, gzip, Base64) keep
// no state and may run on any thread; the scene operations belong to the main thread.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/SceneObject.h"
#include "util/Variant.h"

namespace keel {

class Camera;
struct RaycastHit;

class Util {
public:
    Util() = delete;

    // --- conversions -------------------------------------------------------------------------
    // Null gives 0, a boolean 1 or 0. Numbers round to the nearest integer, ties to even
    // (2.5 -> 2, 3.5 -> 4). Text is read with invariant rules: optional white space around,
    // an optional sign, digits with an optional "." fraction, an optional exponent ("1e3"), or
    // "Infinity"/"NaN"; the decimal value is rounded exactly, as a number is. FormatError for
    // other text, OverflowError when the result does not fit (NaN and infinities never fit).
    static std::int32_t Int(const Variant& o);
    static std::int64_t Long(const Variant& o);
    // Converts to single precision (text straight from its decimal form), then rounds the value,
    // widened to double, to 2 decimal places with ties to even: Float(1.005) is 1.0 because the
    // float nearest 1.005 lies below the midpoint. Values beyond the float range become infinite.
    static float Float(const Variant& o);

    // Uniform in [min, max), min when they are equal; a fresh generator with a fresh seed on every
    // call. ArgumentError when min > max.
    static std::int32_t Random(std::int32_t min, std::int32_t max);
    // Uniform in [min, max], both ends included, from the engine's shared generator.
    static float RandomFloat(float min, float max);
    static float Random(float min, float max) { return RandomFloat(min, max); }

    // --- text --------------------------------------------------------------------------------
    // The part after the last "_"; the whole text when there is none.
    static std::string Uid(std::string_view uid);
    // The byte count of the text in the GBK code page (CP936): 1 per ASCII character, 2 per
    // character that GBK encodes (CJK ideographs, full-width forms, CJK punctuation, kana, Greek,
    // Cyrillic, box drawing, ...). A character GBK cannot encode counts 1, the "?" an encoder
    // substitutes for it; so does each malformed UTF-8 sequence (decoded as U+FFFD).
    static std::int32_t GetGBLength(std::string_view utf8String);
    // Standard Base64: RFC 4648 alphabet, "=" padding, no line breaks.
    static std::string ToBase64String(ByteSpan bytes);
    // The inverse. Spaces, tabs, CR and LF are skipped anywhere; FormatError when the rest is not
    // whole 4-character groups of the alphabet with at most two "=" at the very end.
    static Bytes FromBase64String(std::string_view str);

    // --- time --------------------------------------------------------------------------------
    // Milliseconds since 1970-01-01 00:00:00 UTC, truncated toward zero.
    static std::int64_t GetTime();

    // --- digests and the bundle-offset hash ----------------------------------------------------
    // MD5 as 32 lower-case hexadecimal digits.
    static std::string md5str(std::string_view source);
    // The same 32 digits written to out, which has room for them.
    static void md5hexTo(std::string_view source, char* out);
    // A text of at most kMd5BlockText bytes in one MD5 block, so that a caller that transforms
    // the text on the way (the bundle naming lowers it) writes it straight into the block: words
    // 0 .. (n + 7) / 8 - 1 hold the text, little-endian, with zero bytes after it.
    struct Md5Block {
        std::uint64_t words[8];
    };
    static constexpr std::size_t kMd5BlockText = 55;
    // The 32 digits of the text of n bytes in block (which this pads, in place) written to out.
    static void md5hexOfBlock(Md5Block& block, std::size_t n, char* out);
    static std::string md5bytes(const OptBytes& data);  // "" for null
    static std::string md5bytes(const Bytes& data);     // without the copy into an optional
    // The whole file's MD5. The file is opened for reading and writing, so one that cannot be
    // written takes the error path: logs "md5file error " + message + " " + path, answers "".
    static std::string md5file(const std::string& file);

    // FNV-1a 32-bit over the bytes followed by the finalising mix (see UtilHash.cpp).
    static std::int32_t ComputeHash(ByteSpan data);
    // The filler length of a bundle file: |ComputeHash(e)| mod n, where e (n bytes) is the
    // escaped UTF-8 of the name (the name's own bytes when "escape" does not transform it).
    // The bundle-building tool calls this same function.
    static int BundleOffset(std::string_view bundleName);
    // The escaped bytes of the name cut to BundleOffset(name) bytes.
    static Bytes NameBytes(std::string_view name);
    // Wrappers of the native transforms: empty input comes back without a native call; an output
    // length of 0 from the transform gives the input back unchanged.
    static Bytes Escape(ByteSpan content);
    static Bytes Strip(ByteSpan content);

    // --- compression and packing -----------------------------------------------------------------
    // A gzip stream (RFC 1952) of the bytes, deflate level 6, written through a 512-byte buffer.
    static Bytes Zip(std::string_view str);
    // What UnzipBytes inflates to at most unless told otherwise.
    static constexpr std::size_t kUnzipLimit = std::size_t(256) << 20;  // 256 MiB
    // The content of a gzip stream: members one after another are joined, zero padding after the
    // last is ignored (as gzip does). FormatError for data that is not gzip, is corrupt or
    // truncated, or has other trailing bytes; OverflowError when the content is longer than
    // limit bytes, of which no more than limit are ever allocated.
    static Bytes UnzipBytes(ByteSpan bytes, std::size_t limit = kUnzipLimit);
    // UnzipBytes decoded as UTF-8 (malformed sequences become U+FFFD).
    static std::string Unzip(ByteSpan bytes, std::size_t limit = kUnzipLimit);
    // Copies in chunks of 4,096 bytes until a read returns nothing. IoError when a write fails.
    static void CopyTo(std::istream& src, std::ostream& dest);
    // A zip archive (deflate) of every file below source that IsIgnoreFile lets through, each
    // entry named by its path relative to source. The target is replaced.
    static void PackZip(const std::string& source, const std::string& target);

    // --- files and directories -------------------------------------------------------------------
    // File-system failures raise IoError with the system's message.
    static std::int64_t fileSize(const std::string& file);
    // The whole file as UTF-8 text: UTF-8 unless a byte-order mark says UTF-16 LE/BE or
    // UTF-32 LE/BE; the mark is dropped and malformed sequences become U+FFFD.
    static std::string GetFileText(const std::string& path);
    // Create the parent directory when missing, then replace the file. The bytes go to a
    // temporary sibling that is flushed and renamed over the target, so a crash leaves either the
    // old file or the new one.
    static void WriteFile(const std::string& path, ByteSpan bytes);
    static void WriteTextFile(const std::string& path, std::string_view content);
    // Creates the parent directory of path (not path itself) when missing.
    static void EnsureHaveDir(const std::string& path);
    // Deletes the directory with its content when it exists.
    static void DeleteDir(const std::string& path);
    // Recursive copy; a file that already exists at the destination is an error that ends it.
    static void DirectoryCopy(const std::string& sourceDirName, const std::string& destDirName);
    // The packing filter: a path that begins with "." or contains ".idea", ".meta" or ".vscode" is
    // ignored; otherwise a hidden file (its name begins with ".") is. The last test looks at the
    // file, which must exist (IoError otherwise).
    static bool IsIgnoreFile(const std::string& path);

    // --- scene objects -----------------------------------------------------------------------
    // Paths are "/"-separated names below the start object; a single name is a direct child.
    // A null or destroyed start object gives null.
    static Ref<SceneObject> Child(const SceneObject* go, std::string_view subnode);
    static Ref<SceneObject> Child(const Transform* go, std::string_view subnode);
    // The same, starting from go's parent; null for a root.
    static Ref<SceneObject> Peer(const SceneObject* go, std::string_view subnode);
    static Ref<SceneObject> Peer(const Transform* go, std::string_view subnode);

    // The component of kind T on the descendant at subnode; null when go is null or nothing is
    // there.
    template <class T>
    static Ref<T> Get(const SceneObject* go, std::string_view subnode) {
        return Alive(go) ? Get<T>(&go->transform(), subnode) : nullptr;
    }
    template <class T>
    static Ref<T> Get(const Transform* go, std::string_view subnode) {
        if (!Alive(go)) return nullptr;
        const Transform* sub = go->Find(subnode);
        return sub ? sub->sceneObject().GetComponent<T>() : nullptr;
    }
    // From any component, without null checks: a null component or a missing descendant is a
    // NullReferenceError.
    template <class T>
    static Ref<T> Get(const Component* go, std::string_view subnode) {
        if (!Alive(go)) throw NullReferenceError("Object reference not set to an instance of an object.");
        const Transform* sub = go->transform().Find(subnode);
        if (!sub) throw NullReferenceError("Object reference not set to an instance of an object.");
        return sub->sceneObject().GetComponent<T>();
    }

    // Destroys every component of kind T on the object (at the end of the frame), adds a new one
    // and returns it; null when go is null.
    template <class T>
    static Ref<T> Add(SceneObject* go) {
        if (!Alive(go)) return nullptr;
        for (const auto& c : go->GetComponents<T>()) go->engine().Destroy(*c);
        return go->AddComponent<T>();
    }
    template <class T>
    static Ref<T> Add(Transform* go) {
        return Alive(go) ? Add<T>(&go->sceneObject()) : nullptr;
    }

    // Destroys every child, last first (at the end of the frame); nothing for null.
    static void ClearChild(Transform* go);

    // One physics ray cast against the scene's colliders (util/objects/UtilClick.h).
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hit, float maxDistance);
    // The name of the object whose collider the ray from the camera through the last press of
    // the primary pointer hits first; null for a null camera or a miss (util/objects/UtilClick.h).
    static std::optional<std::string> GetClickObject(const Camera* camera);

    // ---- persistent settings (the engine's key-value store)
    static std::string GetPlayerData(std::string_view key);  // "" when absent
    static void SetPlayerData(std::string_view key, std::string_view value);
    static void CleanPlayerData();

    // ---- platform and device
    static std::string GetPlatformUrl();  // the persistent data directory, no trailing "/"
    static bool IsEditor();
    static bool IsAndroid();
    static bool IsWin();
    static bool IsIos();
    static std::string GetPlayformStr();
    static constexpr const char* kEditorPlatformString = "EDITOR";
    static std::string ModeInfo() { return ""; }
    static std::string GetDevice();
    static std::string GetDeviceOS();
    static std::string GetDeviceId();
    static std::string GetDeviceMemory();
    static std::string GetOperatingSystem();
    static std::int32_t GetSystemInfoProcessorFrequency();
    static std::int32_t GetProcessorCount();
    // Whole megabytes (bytes / 1,048,576, truncated).
    static std::int64_t GetTotalReservedMemory();
    static std::int64_t GetTotalAllocatedMemory();
    static std::int64_t GetTotalUnusedReservedMemory();
    static void GCCollect();
};

}  // namespace keel
