/*
 * Makes small images, a sound clip and zip archives in memory, writes them out with JSON and text
 * files as a source tree, and has BundleBuilder turn that tree into bundle files. SetUp runs the
 * whole path in a fixed order: engine, tree, bundle names, build, then ResMgr's Init, which needs
 * the built files. Restart repeats the later steps for another platform from the same tree. The
 * query helpers read the static BundleRef tables or the engine's Bundles service, and Await runs
 * frames until a task has ended.
 */
#include "resources/ResFixture.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "launcher/EntranceDefine.h"
#include "platform/assets/AssetCompiler.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleBuilder.h"
#include "platform/assets/ImageCodec.h"
#include "util/Util.h"

namespace keel::test {

namespace fs = std::filesystem;

// The first byte of a pixel counts pixels and wraps after 255, the next two come from the seed,
// and the fourth is always 255. With seed 3, pixel 2 is 2, 3, 252, 255. Images of equal size
// therefore still differ when their seeds do.
Bytes TestPng(int w, int h, std::uint8_t seed) {
    Bytes px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<std::uint8_t>(i / 4);
        px[i + 1] = seed;
        px[i + 2] = static_cast<std::uint8_t>(255 - seed);
        px[i + 3] = 255;
    }
    return image::EncodePng(w, h, px.data());
}

// Builds a tenth of a second of mono 16-bit PCM: 800 frames at 8000 Hz, 1644 bytes in all. Numbers
// are pushed low byte first by shifting, so the result does not depend on the host's byte order.
Bytes TestWav() {
    Bytes w;
    auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) w.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    auto u16 = [&](std::uint16_t v) {
        w.push_back(static_cast<std::uint8_t>(v));
        w.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int k = 0; k < 4; ++k) w.push_back(static_cast<std::uint8_t>(t[k]));
    };
    const std::uint32_t frames = 800, rate = 8000;
    tag("RIFF");
    // This size leaves out the tag and the size field itself: 36 header bytes plus 1600 sample
    // bytes give 1636, 8 less than the whole.
    u32(36 + frames * 2);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second, 16000 here. It must agree with the two fields after it, 2 bytes per frame
    // and 16 bits per sample.
    u32(rate * 2);
    u16(2);
    u16(16);
    tag("data");
    u32(frames * 2);
    // A sawtooth that repeats every 40 frames, so 200 Hz. Its peak is 39 * 800 = 31200, which
    // still fits a signed 16-bit sample.
    for (std::uint32_t i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>((i % 40) * 800));
    return w;
}

// Fills two buffers in one pass: out takes each local header with its content, central collects
// the directory records. The directory can only be appended after the last entry, because the
// format puts it behind all the data. Names are written byte for byte as given.
Bytes StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes out, central;
    auto p16 = [](Bytes& b, unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto p32 = [](Bytes& b, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    for (const auto& [name, content] : entries) {
        const std::uint32_t crc = bundle_format::Crc32(AsSpan(content));
        // Taken before the local header is appended, so it points at that header. If the first
        // entry is "a" with 2 bytes of content, the second starts at 30 + 1 + 2 = 33.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Both headers share one run of fields, from the version needed to the extra length. The
        // directory record adds a version in front and attributes and the offset behind, hence the
        // cd branches.
        for (Bytes* b : {&out, &central}) {
            const bool cd = b == &central;
            p32(*b, cd ? 0x02014b50 : 0x04034b50);
            if (cd) p16(*b, 20);
            p16(*b, 20);
            p16(*b, 0);
            p16(*b, 0);  // stored
            p16(*b, 0);
            p16(*b, 0x21);
            p32(*b, crc);
            // The compressed and the plain size are equal because stored content is not
            // compressed.
            p32(*b, static_cast<std::uint32_t>(content.size()));
            p32(*b, static_cast<std::uint32_t>(content.size()));
            p16(*b, static_cast<unsigned>(name.size()));
            p16(*b, 0);
            if (cd) {
                p16(*b, 0);
                p16(*b, 0);
                p16(*b, 0);
                p32(*b, 0);
                p32(*b, offset);
            }
            b->insert(b->end(), name.begin(), name.end());
        }
        out.insert(out.end(), content.begin(), content.end());
    }
    // Must be read before central is appended, since the end record has to say where the directory
    // begins.
    const auto cdOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    p32(out, 0x06054b50);
    p16(out, 0);
    p16(out, 0);
    p16(out, static_cast<unsigned>(entries.size()));
    p16(out, static_cast<unsigned>(entries.size()));
    p32(out, static_cast<std::uint32_t>(central.size()));
    p32(out, cdOffset);
    p16(out, 0);
    return out;
}

// Creates missing folders and truncates files that exist, so writing over an earlier tree gives
// the same content again.
void ResTest::WriteTree(const fs::path& root) {
    auto put = [&](const std::string& rel, const Bytes& content) {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        // Binary mode keeps newlines as they are; text mode on Windows would change the bytes of
        // the images and the text files.
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    };
    auto res = [&](const std::string& path, std::string_view text) { put("Assets/BundleResources/" + path, ToBytes(text)); };
    put("Assets/Art/icon_a.png", TestPng(8, 8, 1));
    put("Assets/Art/icon_b.png", TestPng(6, 4, 2));
    res("Model/UI/Item/Cell.obj", R"({"name": "Cell",
        "components": [{"kind": "SpriteRenderer", "fields": {"sprite": {"$ref": "Atlas/Common.spriteatlas:icon_a"}, "sortingOrder": 5}}],
        "children": [{"name": "Icon", "transform": {"position": [0, 0.5, 0]}}]})");
    res("Model/UI/Item/Slot.obj", R"({"name": "Slot", "children": [{"name": "A"}, {"name": "B"}]})");
    res("Model/Hero/Hero.obj", R"({"name": "Hero",
        "components": [{"kind": "SpriteRenderer", "fields": {"material": {"$ref": "Materials/Glow.mat"}}}]})");
    res("Materials/Glow.mat", R"({"shader": "Sprites/Glow", "renderQueue": 3000, "floats": {"_Intensity": 1.5},
        "textures": {"_MainTex": "Textures/Logo.png"}})");
    put("Assets/BundleResources/Textures/Logo.png", TestPng(4, 2, 3));
    put("Assets/BundleResources/Textures/Bg.png", TestPng(3, 3, 4));
    res("Atlas/Common.spriteatlas", R"({"sprites": ["Assets/Art/icon_a.png", "Assets/Art/icon_b.png"]})");
    // Names icon_b a second time, so one source image belongs to two atlases.
    res("DynamicRes/Atlas/dy_hero.spriteatlas", R"({"sprites": ["Assets/Art/icon_b.png"]})");
    res("Data/items.txt", "id,name\n1,sword\n");
    res("Data/Ärger.txt", "capitals beyond ASCII\n");
    res("LDt/Init.txt", "return 'init chunk'");
    res("LDt/Game/Main.txt", "return {name = 'main'}");
    Bytes ttf = {0x00, 0x01, 0x00, 0x00};
    ttf.resize(64, 0);
    put("Assets/BundleResources/Fonts/Main.ttf", ttf);
    put("Assets/BundleResources/Sound/Click.wav", TestWav());
    res("Curves/Ease.asset", R"({"type": "TestCurve", "record": {"keys": [0, 1]}})");
    res("UI/Bag_uidef.bytes", "package description");
    put("Assets/BundleResources/UI/Bag_atlas0.png", TestPng(2, 2, 5));
}

// Hands the builder the runtime's own naming and offset functions, so the files carry the names
// ResMgr looks up. On failure all the builder's errors go into one assertion message; the
// assertion returns from this function only.
void ResTest::Build(const fs::path& root, const fs::path& out, const std::string& platform) {
    BuildOptions opts;
    opts.sourceRoot = root;
    opts.outputDir = out;
    opts.platformBundleName = platform;
    opts.bundleNameOf = [](const std::string& path) { return ResMgr::GetBundleName(path); };
    opts.bundleOffsetOf = [](const std::string& name) { return Util::BundleOffset(name); };
    const BuildResult r = BundleBuilder().Build(opts);
    std::string errors;
    for (auto& e : r.errors) errors += e + "\n";
    ASSERT_TRUE(r.ok) << errors;
}

// ReadInnerOnly outlives a single test, so it is reset here and again in TearDown to keep one
// test's setting from reaching the next.
void ResTest::SetUp() {
    EngineTest::SetUp();
    EntranceDefine::ReadInnerOnly = false;
    WriteTree(srcRoot());
    // One resource path is enough to get the name of its bundle. Asking ResMgr instead of spelling
    // names out keeps the expectations in step with the naming rule.
    b.item = ResMgr::GetBundleName("Model/UI/Item/Cell.obj");
    b.hero = ResMgr::GetBundleName("Model/Hero/Hero.obj");
    b.materials = ResMgr::GetBundleName("Materials/Glow.mat");
    b.textures = ResMgr::GetBundleName("Textures/Logo.png");
    b.atlas = ResMgr::GetBundleName("Atlas/Common.spriteatlas");
    b.dyAtlas = ResMgr::GetBundleName("DynamicRes/Atlas/dy_hero.spriteatlas");
    b.data = ResMgr::GetBundleName("Data/items.txt");
    b.ldt = ResMgr::GetBundleName("LDt/Init.txt");
    b.ldtGame = ResMgr::GetBundleName("LDt/Game/Main.txt");
    b.fonts = ResMgr::GetBundleName("Fonts/Main.ttf");
    b.sound = ResMgr::GetBundleName("Sound/Click.wav");
    b.curves = ResMgr::GetBundleName("Curves/Ease.asset");
    Build(srcRoot(), bundlesDir(), ResMgr::GetBuildPlatformName());
    ResMgr::Instance().Init();
}

void ResTest::TearDown() {
    EntranceDefine::ReadInnerOnly = false;
    EngineTest::TearDown();
}

// The engine comes first because the platform name used by the build follows it. The old bundles
// are removed so that none of the former platform remain; the source tree from SetUp is used
// again, and b keeps its names.
void ResTest::Restart(PlatformKind platform) {
    MakeEngine(platform);
    fs::remove_all(bundlesDir());
    Build(srcRoot(), bundlesDir(), ResMgr::GetBuildPlatformName());
    ResMgr::Instance().Init();
}

// The tree is joined to the name without a separator, so it must end with a slash. An earlier copy
// is overwritten.
void ResTest::CopyToDoc(const std::string& bundle, const std::string& tree) const {
    const fs::path to = fs::path(docDir() + tree + bundle);
    fs::create_directories(to.parent_path());
    fs::copy_file(bundlesDir() + "/" + bundle, to, fs::copy_options::overwrite_existing);
}

// Looks in the counted table first and then among the waiting records. Zero can mean a record with
// no references or no record at all; Counted and Waiting tell these apart.
int ResTest::RefCount(std::string_view bundle) {
    auto& t = BundleRef::BundleRefInfos();
    auto it = t.find(bundle);
    if (it != t.end()) return it->second->refCount;
    if (auto w = BundleRef::FindWaiting(bundle)) return w->refCount;
    return 0;
}

bool ResTest::Waiting(std::string_view bundle) { return BundleRef::FindWaiting(bundle) != nullptr; }

// Uses the same lookup order as RefCount. Assets come before bundles, and the prefix keeps an
// asset and a bundle of the same name apart. The result is empty both without a record and without
// referrers.
std::vector<std::string> ResTest::Referrers(std::string_view bundle) {
    std::shared_ptr<BundleRefInfo> rec;
    auto& t = BundleRef::BundleRefInfos();
    if (auto it = t.find(bundle); it != t.end()) rec = it->second;
    if (!rec) rec = BundleRef::FindWaiting(bundle);
    std::vector<std::string> out;
    if (!rec) return out;
    // Either set can be absent on a record, so each is tested before it is read.
    if (rec->AssetRef)
        for (auto& r : *rec->AssetRef) out.push_back("asset:" + r);
    if (rec->BundleRef)
        for (auto& r : *rec->BundleRef) out.push_back("bundle:" + r);
    return out;
}

// Asks the engine's own service, while Loaded asks ResMgr's table, so a test can check the two
// separately.
bool ResTest::EngineHas(std::string_view bundle) const { return engine->service<Bundles>().Find(bundle) != nullptr; }

// The limit is 20 seconds of real time. Frames have zero length, so a task that waits for game
// time makes no progress here and runs into the limit.
void ResTest::Await(const TaskHandle& h) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.IsRunning() && std::chrono::steady_clock::now() < deadline) {
        Tick(1, 0.0f);
        // Gives the worker threads time to finish their reads; skipped when the last frame has
        // already completed the task.
        if (h.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(h.IsRunning()) << "the task did not finish";
}

}  // namespace keel::test
