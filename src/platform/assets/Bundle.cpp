/*
 * Loads bundles of assets from files or memory, keeps track of them and hands out their assets.
 * Every load passes through Bundle::Check, for the checksum and table, and then Bundle::Register,
 * which refuses a name already loaded and enters the bundle in the Bundles service. The service
 * finds bundles by name and assets by resource path; a bundle decodes an entry when first asked
 * for it and caches the result in its slots. Unload takes the bundle out of the service again. The
 * mutex guards only the job queue and its workers, so a worker reads and checks files but leaves
 * registration to a posted callback.
 */
#include "platform/assets/Bundle.h"

#include "platform/TextCase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Holes.h"
#include "platform/Log.h"
#include "platform/assets/AppArchive.h"
#include "platform/assets/AssetCodec.h"
#include "platform/assets/NameHash.h"
#include "platform/assets/Sprite.h"
#include "platform/assets/TextWords.h"

namespace keel {

namespace {

void Refuse(const std::string& source, const std::string& reason) {
    Log::Error("Failed to load bundle '" + source + "': " + reason);
}

// Maps an application-archive URL to its file; plain paths pass through.
bool ToFilePath(const Engine& e, const std::string& path, std::string& file, std::string& reason) {
    if (!IsAppArchiveUrl(path)) {
        file = path;
        return true;
    }
    auto p = AppArchiveFilePath(e, path, &reason);
    if (!p) return false;
    file = *p;
    return true;
}

// Owns a file descriptor, so every early return in ReadFile closes the file. A copy would close
// the same number twice, hence the deleted copies.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// ---------------------------------------------------------------- loading

namespace {

// A reader thread's room for a first read of a bundle file before its size is known.
constexpr std::size_t kFirstReadBytes = 16 * 1024;
// One room per thread, as ReadFile runs on workers as well as on the caller's thread. Its bytes
// are good only until the next read on the same thread.
std::uint8_t* FirstReadRoom() {
    thread_local std::unique_ptr<std::uint8_t[]> room;
    if (!room) room.reset(new std::uint8_t[kFirstReadBytes]);
    return room.get();
}

}  // namespace

// Touches neither the engine nor the service's tables, which lets LoadFromFileAsync run it on a
// worker. On false, reason says why, and data and contents are not to be used.
bool Bundle::ReadFile(const std::string& filePath, std::uint32_t crc, std::uint64_t offset, BundleBuffer& data,
                      bundle_format::Contents& contents, std::string& reason) {
    Fd fd(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        reason = std::string("cannot open the file (") + std::strerror(errno) + ")";
        return false;
    }
    // Most bundles are small: one read into the room shows the whole bundle, without a call to
    // ask for the file's size first, when it returns less than the room and exactly the bytes the
    // header announces. Anything else (a larger file, a damaged or foreign one, a directory, a
    // short read) takes the full way below, which also names what is wrong, and keeps the bytes
    // already read.
    std::uint8_t* room = nullptr;
    std::size_t first = 0;
    if (offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        room = FirstReadRoom();
        ssize_t n;
        do n = ::pread(fd.get(), room, kFirstReadBytes, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        if (n > 0) first = static_cast<std::size_t>(n);
        // A 10,000-byte bundle comes back whole in one read. With 40,000 bytes the read fills all
        // 16,384, which says nothing about where the file ends, and the remaining 23,616 are read
        // below behind the copied ones.
        if (first > 0 && first < kFirstReadBytes && bundle_format::AnnouncedSize(ByteSpan(room, first)) == first) {
            data = BundleBuffer::Allocate(first);
            std::memcpy(data.data(), room, first);
            return Check(data.span(), crc, contents, reason);
        }
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Must come before the subtraction below, which is unsigned and would wrap. An offset equal to
    // the size passes and leaves an empty buffer for Check to judge.
    if (offset > size) {
        reason = "offset " + std::to_string(offset) + " lies beyond the end of the file (" + std::to_string(size) +
                 " bytes)";
        return false;
    }
    data = BundleBuffer::Allocate(static_cast<std::size_t>(size - offset));
    // One read of the rest of the data; a short read from a regular file only means it shrank
    // meanwhile.
    std::size_t got = std::min(first, data.size());
    if (got > 0) std::memcpy(data.data(), room, got);
    while (got < data.size()) {
        const ssize_t n = ::pread(fd.get(), data.data() + got, data.size() - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::string("read failed (") + std::strerror(errno) + ")";
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // If the file ended early, got is below the allotted size; the cut keeps bytes that were never
    // read out of the checksum and the table.
    data.Truncate(got);
    return Check(data.span(), crc, contents, reason);
}

// A crc of 0 means that no checksum was asked for. The checksum comes first, so altered data is
// reported as a mismatch before its table is parsed.
bool Bundle::Check(ByteSpan data, std::uint32_t crc, bundle_format::Contents& contents, std::string& reason) {
    if (crc != 0) {
        const std::uint32_t actual = bundle_format::Crc32(data);
        if (actual != crc) {
            reason = "CRC mismatch (expected " + std::to_string(crc) + ", the data has " + std::to_string(actual) + ")";
            return false;
        }
    }
    return bundle_format::ReadTable(data, contents, reason);
}

Bundle::Bundle(PassKey, std::string source, BundleBuffer data, bundle_format::Contents contents)
    : Object(std::move(contents.bundleName)),  // the name lives on as name()
      source_(std::move(source)),
      data_(std::move(data)),
      contents_(std::move(contents)) {}

Bundle::~Bundle() {
    // The table and the name go back, with their room, for the next bundle's table.
    contents_.bundleName = TakeName();
    bundle_format::KeepContents(std::move(contents_));
}

// Remembers only the first name: after renames from a to b to c, nameBeforeRename_ is still a. The
// service's name table was filled under the name at loading, and a rename does not move the entry.
void Bundle::SetName(std::string name) {
    if (!renamed_) {
        nameBeforeRename_ = this->name();
        renamed_ = true;
    }
    Object::SetName(std::move(name));
}

Ref<Bundle> Bundle::Register(Engine& e, std::string source, BundleBuffer data, bundle_format::Contents contents) {
    Bundles& svc = e.service<Bundles>();
    // The name's hash serves the check and the registration.
    const std::uint64_t nameHash = HashName(contents.bundleName);
    if (svc.FindHashed(nameHash, contents.bundleName)) {
        Refuse(source, "another bundle named '" + contents.bundleName + "' is already loaded");
        return nullptr;
    }
    auto b = std::allocate_shared<Bundle>(BundleBlockAllocator<Bundle>(), PassKey{}, std::move(source), std::move(data),
                                          std::move(contents));
    svc.Add(b, nameHash);
    return b;
}

Ref<Bundle> Bundle::LoadFromFile(std::string path, std::uint32_t crc, std::uint64_t offset) {
    Engine& e = Engine::Get();
    std::string mapped, reason;
    BundleBuffer data;
    bundle_format::Contents contents = bundle_format::TakeKeptContents();
    // A plain path is read as it is; only an archive URL is mapped to its file.
    const bool url = IsAppArchiveUrl(path);
    if ((url && !ToFilePath(e, path, mapped, reason)) ||
        !ReadFile(url ? mapped : path, crc, offset, data, contents, reason)) {
        Refuse(path, reason);
        return nullptr;
    }
    return Register(e, std::move(path), std::move(data), std::move(contents));
}

Ref<Bundle> Bundle::LoadFromMemory(Bytes data, std::uint32_t crc) {
    Engine& e = Engine::Get();
    std::string reason;
    bundle_format::Contents contents = bundle_format::TakeKeptContents();
    if (!Check(data, crc, contents, reason)) {
        Refuse("<memory>", reason);
        return nullptr;
    }
    return Register(e, "<memory>", BundleBuffer(std::move(data)), std::move(contents));
}

Ref<BundleLoadRequest> Bundle::LoadFromFileAsync(const std::string& path, std::uint32_t crc, std::uint64_t offset) {
    Engine& e = Engine::Get();
    auto req = std::make_shared<BundleLoadRequest>();
    std::string file, reason;
    if (!ToFilePath(e, path, file, reason)) {
        Refuse(path, reason);
        // Completion goes through Post here too, as after a finished read, instead of completing
        // the request before the caller has it.
        e.Post([req] { req->Complete(); });
        return req;
    }
    struct Result {
        BundleBuffer data;
        bundle_format::Contents contents = bundle_format::TakeKeptContents();
        std::string reason;
        bool ok = false;
    };
    e.service<Bundles>().RunOffThread([&e, req, path, file, crc, offset] {
        auto r = std::make_shared<Result>();
        r->ok = ReadFile(file, crc, offset, r->data, r->contents, r->reason);
        // Registration waits for this callback: the name check has to see the bundles loaded by
        // then, and the service's tables take no lock.
        e.Post([&e, req, path, r] {
            if (r->ok)
                req->bundle_ = Register(e, path, std::move(r->data), std::move(r->contents));
            else
                Refuse(path, r->reason);
            req->Complete();
        });
    });
    return req;
}

// ---------------------------------------------------------------- assets

Ref<Asset> Bundle::LoadEntry(std::size_t index, AssetKind requested) {
    // Made at the first asset asked for: many bundles are loaded only as dependencies.
    if (slots_.empty()) slots_.resize(contents_.entries.size());
    Slot& slot = slots_[index];
    const bundle_format::EntryInfo& e = contents_.entries[index];
    if (!slot.asset) {
        ByteSpan payload;
        std::string reason;
        Ref<Asset> a;
        if (bundle_format::Payload(data_.span(), contents_, e, payload, reason)) a = asset_codec::Decode(e, payload, reason);
        // A failure is not cached, so the next request tries the payload again.
        if (!a) {
            Log::Error("Bundle " + name() + ": cannot load " + AssetKindName(e.kind) + " " + e.shortName + ": " +
                       reason);
            return nullptr;
        }
        slot.asset = std::move(a);
    }
    // A texture asked for as a sprite gets one made on demand: 64 by 32 pixels give the rectangle
    // 0, 0, 64, 32 with the pivot in the middle. It is cached beside the texture, so later
    // requests share it.
    if (requested == AssetKind::Sprite && e.kind == AssetKind::Texture2D) {
        if (!slot.sprite) {
            auto tex = AssetCast<Texture2D>(slot.asset);
            const Rect full{0, 0, static_cast<float>(tex->width()), static_cast<float>(tex->height())};
            slot.sprite = std::make_shared<Sprite>(tex, full, Vector2{0.5f, 0.5f}, tex->name(), std::string(),
                                                   e.resourcePath);
        }
        return slot.sprite;
    }
    return slot.asset;
}

Ref<Asset> Bundle::LoadAsset(std::string_view shortName, AssetKind kind) {
    if (!IsAlive()) {
        Log::Error("Bundle " + name() + " has been unloaded; cannot load " + std::string(shortName));
        return nullptr;
    }
    // Only the request is lowered, so a match relies on the stored short names being in lower case
    // already.
    const std::string key = ToLowerInvariant(shortName);
    const AssetKind stored = kind == AssetKind::Sprite ? AssetKind::Texture2D : kind;
    for (std::size_t i = 0; i < contents_.entries.size(); ++i) {
        const auto& e = contents_.entries[i];
        // The first entry of this kind and name decides; if it cannot be decoded, later ones are
        // not tried.
        if (e.kind == stored && e.shortName == key) return LoadEntry(i, kind);
    }
    return nullptr;
}

Ref<AssetLoadRequest> Bundle::LoadAssetAsync(std::string_view shortName, AssetKind kind) {
    auto req = std::make_shared<AssetLoadRequest>();
    Engine& e = Engine::Get();
    auto self = std::static_pointer_cast<Bundle>(shared_from_this());
    // Capturing self keeps the bundle in memory until the callback, and the name is copied since
    // the view may be gone by then. If the bundle was unloaded meanwhile, the request completes
    // with no asset.
    e.Post([req, self, name = std::string(shortName), kind] {
        if (self->IsAlive()) req->asset_ = self->LoadAsset(name, kind);
        req->Complete();
    });
    return req;
}

std::vector<std::string> Bundle::AllAssetNames() const {
    std::vector<std::string> out;
    out.reserve(contents_.entries.size());
    for (auto& e : contents_.entries) out.push_back(e.resourcePath.empty() ? e.shortName : e.resourcePath);
    return out;
}

bool Bundle::Contains(std::string_view shortName) const {
    const std::string key = ToLowerInvariant(shortName);
    for (auto& e : contents_.entries)
        if (e.shortName == key) return true;
    return false;
}

// With false, the slots only give up their own references, so objects held elsewhere live on; with
// true, Destroy is called on them whoever still holds them. A second call does nothing.
void Bundle::Unload(bool unloadAllLoadedObjects) {
    if (!IsAlive()) return;
    // Remove gives up the service's reference, which may be the last one; without this copy the
    // bundle could be deleted in the middle of the call.
    auto keep = std::static_pointer_cast<Bundle>(shared_from_this());
    if (Engine* e = Engine::TryGet())
        if (Bundles* svc = e->findService<Bundles>()) svc->Remove(*this);
    if (unloadAllLoadedObjects) {
        for (auto& s : slots_) {
            if (s.sprite) s.sprite->Destroy();
            if (s.asset) s.asset->Destroy();
        }
    }
    slots_.clear();
    data_.Release();
    MarkDestroyed();
}

// Gives up cached objects that nobody else holds and tells whether it dropped one from a slot. A
// dropped asset is not lost: LoadEntry decodes it again when asked.
bool Bundle::DropUnused() {
    bool any = false;
    for (auto& s : slots_) {
        // A count of 1 is the slot's own reference. The sprite is looked at first, because the
        // asset test below keeps an asset whose sprite is still cached.
        if (s.sprite && s.sprite.use_count() == 1) {
            s.sprite.reset();
            any = true;
        }
        if (s.asset && s.asset->kind() == AssetKind::SpriteAtlas)
            static_cast<SpriteAtlas&>(*s.asset).DropUnusedSprites();
        // Held by nothing but this slot.
        if (s.asset && !s.sprite && s.asset.use_count() == 1) {
            s.asset.reset();
            any = true;
        }
    }
    return any;
}

// ---------------------------------------------------------------- Bundles service

Bundles::Bundles(Engine& engine) : engine_(engine) {}

// Jobs that have not started are dropped, while a running one is finished, as join waits for it.
// The lock is released before joining, since the workers need it to see stopping_.
Bundles::~Bundles() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
}

namespace {

// The part of a resource path its key is made of: below "Assets/BundleResources/", which may be
// spelled in any case. The root is compared lower-cased in three words, the last overlapping the
// second.
std::string_view BelowRoot(std::string_view p) {
    constexpr std::string_view kRoot = "assets/bundleresources/";
    static_assert(kRoot.size() > 16 && kRoot.size() <= 24);
    if (p.size() < kRoot.size()) return p;
    // The root has 23 characters, so the words start at 0, 8 and 15, and only the byte at 15 is
    // compared twice. "Assets/BundleResources/UI/Icon" gives "UI/Icon"; a path outside the root
    // comes back whole.
    for (const std::size_t at : {std::size_t{0}, std::size_t{8}, kRoot.size() - 8}) {
        std::uint64_t have, want;
        std::memcpy(&have, p.data() + at, 8);
        std::memcpy(&want, kRoot.data() + at, 8);
        if (AsciiLowerWord(have) != want) return p;
    }
    return p.substr(kRoot.size());
}

// The hash of a path's key (its part below the root, in ASCII lower case): the name hash's steps
// over the lowered words, without writing the key out.
std::uint64_t KeyHash(std::string_view p) {
    // Has to fold case exactly as SameKey does, or keys that are the same would get different
    // hashes and not be found.
    std::uint64_t h = static_cast<std::uint64_t>(p.size()) * kNameHashMul;
    for (std::size_t i = 0; i < p.size(); i += 8) MixNameWord(h, AsciiLowerWord(TextWord(p.data(), i, p.size())));
    return h;
}

// Whether two parts below the root are the same key.
bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i += 8)
        if (AsciiLowerWord(TextWord(a.data(), i, a.size())) != AsciiLowerWord(TextWord(b.data(), i, b.size())))
            return false;
    return true;
}

}  // namespace

std::vector<Ref<Bundle>> Bundles::AllLoaded() const {
    std::vector<Ref<Bundle>> out;
    out.reserve(loaded_.size() - unloadedSlots_);
    for (const auto& b : loaded_)
        if (b) out.push_back(b);
    return out;
}

// Register has already made sure that the name is free. nameHash must belong to the name at
// loading, as Remove computes it again from loadedName().
void Bundles::Add(const Ref<Bundle>& b, std::uint64_t nameHash) {
    b->loadedSlot_ = loaded_.size();
    b->loadSeq_ = ++loads_;
    byName_.Insert(nameHash, b.get());
    loaded_.push_back(b);
    ++generation_;
    for (std::size_t i = 0; i < b->contents_.entries.size(); ++i) {
        const auto& e = b->contents_.entries[i];
        // Entries without a resource path are left out and can only be reached through their
        // bundle, by short name. The table holds raw pointers, so Remove has to take out each
        // record made here.
        if (!e.resourcePath.empty()) byPath_.Insert(KeyHash(BelowRoot(e.resourcePath)), PathEntry{b.get(), i});
    }
}

// The caller must hold a reference of its own: the service's is given up on the way, and b is used
// to the end.
void Bundles::Remove(Bundle& b) {
    if (b.loadedSlot_ < loaded_.size() && loaded_[b.loadedSlot_].get() == &b) {
        // Leaving a hole keeps the other bundles' loadedSlot_ right: with three bundles, removing
        // slot 1 leaves 0 and 2 as they are. When holes are closed, the callback below writes the
        // new indices.
        LeaveHole(loaded_, b.loadedSlot_, unloadedSlots_);
        b.loadedSlot_ = static_cast<std::size_t>(-1);
        byName_.EraseOne(HashName(b.loadedName()), [&b](Bundle* x) { return x == &b; });
        CloseHolesWhenHalf(loaded_, unloadedSlots_, [](const Ref<Bundle>& x, std::size_t i) { x->loadedSlot_ = i; });
    }
    ++generation_;
    for (std::size_t i = 0; i < b.contents_.entries.size(); ++i) {
        const auto& e = b.contents_.entries[i];
        if (e.resourcePath.empty()) continue;
        // Another bundle may hold the same path under the same hash, so the record is picked by
        // bundle and entry.
        byPath_.EraseOne(KeyHash(BelowRoot(e.resourcePath)), [&b, i](const PathEntry& p) { return p.bundle == &b && p.entry == i; });
    }
}

// Different names can share a hash, so the name is compared as well. Returning true ends the walk,
// false goes on.
Bundle* Bundles::FindHashed(std::uint64_t nameHash, std::string_view bundleName) const {
    Bundle* found = nullptr;
    byName_.Find(nameHash, [&](Bundle* b) {
        if (b->loadedName() != bundleName) return false;
        found = b;
        return true;
    });
    return found;
}

Ref<Bundle> Bundles::Find(std::string_view bundleName) const {
    const Bundle* b = FindHashed(HashName(bundleName), bundleName);
    return b ? loaded_[b->loadedSlot_] : nullptr;
}

void Bundles::UnloadAll(bool unloadAllObjects) {
    // Walks the copy that AllLoaded returns, because each Unload changes loaded_.
    for (auto& b : AllLoaded()) b->Unload(unloadAllObjects);
}

Ref<AsyncRequest> Bundles::UnloadUnusedAssets() {
    auto req = std::make_shared<AsyncRequest>();
    engine_.Post([this, req] {
        // Dropping a sprite may leave its texture unused, so sweep until nothing changes.
        bool any = true;
        while (any) {
            any = false;
            // DropUnused stands first so that it is called for every bundle; with any in front, ||
            // would skip the call once one bundle had dropped something.
            for (auto& b : AllLoaded()) any = b->DropUnused() || any;
        }
        // What is kept for the next bundle loads goes back to the heap as well: the tables
        // first, since their entries' blocks go back to the kept blocks.
        bundle_format::ReleaseKeptContents();
        BundleBuffer::ReleaseKept();
        req->Complete();
    });
    return req;
}

Ref<Asset> Bundles::FindAsset(std::string_view resourcePath, AssetKind kind) {
    const AssetKind stored = kind == AssetKind::Sprite ? AssetKind::Texture2D : kind;
    // Held while loading: loading may log, and log handlers may load or unload bundles.
    struct Candidate {
        std::uint64_t loadSeq;
        Ref<Bundle> bundle;
        std::size_t entry;
    };
    std::vector<Candidate> candidates;
    const std::string_view key = BelowRoot(resourcePath);
    // Returning false lets the walk go on, so every bundle that has this path becomes a candidate.
    byPath_.Find(KeyHash(key), [&](const PathEntry& p) {
        const auto& e = p.bundle->contents_.entries[p.entry];
        if (e.kind == stored && SameKey(BelowRoot(e.resourcePath), key))
            candidates.push_back({p.bundle->loadSeq_, std::static_pointer_cast<Bundle>(p.bundle->shared_from_this()), p.entry});
        return false;
    });
    // The first loaded comes first.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) { return x.loadSeq < y.loadSeq; });
    for (auto& c : candidates) {
        if (!c.bundle->IsAlive()) continue;
        // A failed load moves on to the next bundle: if those loaded first and third both have the
        // path, the third is used when the first cannot decode it.
        if (auto a = c.bundle->LoadEntry(c.entry, kind)) return a;
    }
    return nullptr;
}

void Bundles::RunOffThread(std::function<void()> job) {
    constexpr std::size_t kWorkers = 2;
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Threads start only when needed, up to two. jobs_ counts waiting jobs alone: with one worker
    // and one waiting job no thread is added, with two waiting the second starts.
    if (workers_.size() < kWorkers && workers_.size() < jobs_.size()) {
        workers_.emplace_back([this] {
            for (;;) {
                std::function<void()> j;
                {
                    std::unique_lock lk(mutex_);
                    cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
                    if (stopping_) return;
                    j = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                // Runs without the lock, so that jobs can be queued and taken meanwhile.
                j();
            }
        });
    }
    cv_.notify_one();
}

}  // namespace keel
