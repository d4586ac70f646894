// Bundle files: round trip of every asset kind, refusal of damaged or foreign files, asynchronous
// loads, unloading, unused-asset sweeps and application-archive URLs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "AssetFixtures.h"
#include "platform/assets/AppArchive.h"
#include "platform/assets/AssetRef.h"
#include "platform/assets/AudioClip.h"
#include "platform/assets/Bundle.h"
#include "platform/assets/BundleManifest.h"
#include "platform/assets/DataAsset.h"
#include "platform/assets/Material.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/assets/SpriteRenderer.h"
#include "platform/assets/TextAsset.h"

#ifdef KEEL_HAVE_VORBISENC
#include <vorbis/vorbisenc.h>
#endif

namespace keel {
namespace {

namespace fs = std::filesystem;
using test::EngineTest;
using test::SourceTree;

// Builds bundle files from small sources written on the spot, loads them back and compares the
// assets, log lines and registry lookups with what went in. Sources go into src, BuildBundle
// compiles and packs them into a file under tmp, and Bundle reads that file through the fixture's
// engine. Refusals are read from the shared log, so a test that checks several of them clears it
// in between. Asynchronous requests finish only while frames are ticked. A bundle's name stays
// taken until it is unloaded, so loops that reuse a name unload first. The tests without this
// fixture decode audio and images straight from memory.
class BundleTest : public EngineTest {
protected:
    // Compiles the given sources into one bundle named `name` and writes it with `offset` filler
    // bytes; returns the file path.
    std::string BuildBundle(const std::string& name, const std::vector<std::string>& paths, int offset = 0,
                            Bytes* dataOut = nullptr) {
        // The compiler resolves paths against the source tree's root, so each source has to be
        // written to src before BuildBundle is called.
        AssetCompiler c(src.root());
        BundleWriter w(name);
        for (auto& p : paths) {
            CompiledAsset a = c.Compile(p);
            // The payload is moved out of the compiled asset, while its references go along
            // separately and end up in the bundle's table, where entries() shows them.
            w.Add(AssetShortName(p), a.kind, p, std::move(a.payload), a.refs);
        }
        Bytes data = w.Finish();
        // The copy is taken before the filler goes in front. Callers compute the expected CRC from
        // it, and that CRC covers the bundle alone.
        if (dataOut) *dataOut = data;
        // Filler of 0xEE makes a load that ignores its offset meet bytes that are no bundle
        // header. With offset 0 the vector is empty and the file is the plain bundle.
        Bytes file(static_cast<std::size_t>(offset), 0xEE);
        file.insert(file.end(), data.begin(), data.end());
        return tmp.Write("bundles/" + name, file);
    }

    // Looks for the fragment anywhere in an error entry, so callers can leave out paths or
    // trailing numbers. An entry logged earlier in the same test matches as well, unless
    // log.Clear() came in between.
    bool LoggedError(const std::string& fragment) const {
        for (auto& e : log.entries())
            if (e.type == LogType::Error && e.message.find(fragment) != std::string::npos) return true;
        return false;
    }

    // Ticks until the request is done (worker threads read the files), at most a few seconds.
    void TickUntil(const std::shared_ptr<AsyncRequest>& r) {
        // 500 rounds with 5 ms of sleep each give slow workers at least 2.5 seconds. The done flag
        // is looked at again after the tick, so the round that completes the request does not
        // sleep.
        for (int i = 0; i < 500 && !r->isDone(); ++i) {
            Tick();
            if (!r->isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A fatal assertion returns from this helper only, and the calling test runs on. Callers
        // that use the result of the request therefore still check it themselves.
        ASSERT_TRUE(r->isDone());
    }

    // Holds the uncompiled inputs. Bundles are written under tmp instead, so a load in these tests
    // reads a packed file and not a source.
    SourceTree src;
};

// ---------------------------------------------------------------- round trip

TEST_F(BundleTest, EveryKindRoundTripsThroughAFileAtAnOffset) {
    src.Write("Data/Items.txt", "sword,1\nshield,2\n");
    src.Write("Data/conf.json", "{\"a\": 1}");
    src.Write("Data/Logo.png", test::Png(5, 3));
    src.Write("Data/photo.jpg", test::Jpeg(8, 6));
    src.Write("Data/Main.ttf", test::FakeTtf());
    // 400 frames at 8000 Hz make the 0.05 seconds expected below. The function is called per
    // interleaved sample, so the first channel is -0.25 throughout and the second 0.5.
    src.Write("Data/beep.wav", test::Wav(16, false, 2, 8000, 400, [](int i) { return (i % 2) ? 0.5 : -0.25; }));
    // The null texture is deliberate input: the property has to survive as present but empty,
    // which is different from a property that was never set.
    src.Write("Data/ui.mat", R"({"shader": "UI/Default", "renderQueue": 3001, "keywords": ["GRAY"],
        "floats": {"_Cut": 0.5}, "colors": {"_Color": [1, 0.5, 0.25, 1]}, "vectors": {"_V": [1, 2, 3, 4]},
        "textures": {"_MainTex": "Data/Logo.png", "_Mask": null}})");
    // No record type goes by this name, so the asset must load all the same and offer its JSON
    // without a typed record.
    src.Write("Data/curve.asset", R"({"type": "UnregisteredCurve", "record": {"points": [0, 1]}})");
    src.Write("Data/Cell.obj", R"({"name": "Cell", "children": [{"name": "Icon"}]})");
    src.Write("Data/a.png", test::Png(4, 4, 1));
    src.Write("Data/b.png", test::Png(6, 2, 2));
    // The two entry forms are mixed: a plain path takes its sprite name from the file, here a, and
    // an object can set its own name and pivot.
    src.Write("Data/Icons.spriteatlas", R"({"sprites": ["Data/a.png", {"path": "Data/b.png", "name": "bee", "pivot": [0, 1]}]})");
    // The order counts, because AllAssetNames is compared with this list element by element.
    const std::vector<std::string> paths = {"Data/Items.txt", "Data/conf.json", "Data/Logo.png",   "Data/photo.jpg",
                                            "Data/Main.ttf",  "Data/beep.wav",  "Data/ui.mat",     "Data/curve.asset",
                                            "Data/Cell.obj",  "Data/Icons.spriteatlas"};
    Bytes data;
    const std::string file = BuildBundle("data", paths, 13, &data);

    // The CRC is taken over the bundle without its 13 filler bytes. Most other tests pass 0 here,
    // with which the load does no comparison.
    auto b = Bundle::LoadFromFile(file, bundle_format::Crc32(data), 13);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name(), "data");
    EXPECT_EQ(b->AllAssetNames(), paths);

    EXPECT_EQ(b->LoadAsset<TextAsset>("items")->text(), "sword,1\nshield,2\n");
    EXPECT_EQ(b->LoadAsset<TextAsset>("CONF")->text(), "{\"a\": 1}");  // names ignore ASCII case

    auto logo = b->LoadAsset<Texture2D>("logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width(), 5);
    EXPECT_EQ(logo->height(), 3);
    // The fixture's PNG stores x in red, y in green and a fixed value in blue, by default 7. A
    // swapped axis or a shifted row would therefore show in a single pixel.
    EXPECT_EQ(logo->GetPixel(2, 1), (Rgba32{2, 1, 7, 255}));
    EXPECT_EQ(logo->resourcePath(), "Data/Logo.png");
    EXPECT_EQ(b->LoadAsset<Texture2D>("logo"), logo);  // the same object each time
    // An image packed as a texture can also be asked for as a sprite. It shares the texture object
    // already loaded, covers all of it, has its pivot in the middle and does not count as packed.
    auto logoSprite = b->LoadAsset<Sprite>("logo");
    ASSERT_TRUE(logoSprite);
    EXPECT_EQ(logoSprite->texture(), logo);
    EXPECT_EQ(logoSprite->rect(), (Rect{0, 0, 5, 3}));
    EXPECT_EQ(logoSprite->pivot(), (Vector2{0.5f, 0.5f}));
    EXPECT_FALSE(logoSprite->packed());

    auto photo = b->LoadAsset<Texture2D>("photo");
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->width(), 8);
    EXPECT_EQ(photo->height(), 6);

    EXPECT_EQ(b->LoadAsset<Font>("main")->bytes(), test::FakeTtf());

    auto clip = b->LoadAsset<AudioClip>("beep");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->channels(), 2);
    EXPECT_EQ(clip->frequency(), 8000);
    EXPECT_EQ(clip->samples(), 400);
    EXPECT_FLOAT_EQ(clip->length(), 0.05f);

    auto mat = b->LoadAsset<Material>("ui");
    ASSERT_TRUE(mat);
    EXPECT_EQ(mat->shaderName(), "UI/Default");
    EXPECT_EQ(mat->renderQueue(), 3001);
    EXPECT_TRUE(mat->IsKeywordEnabled("GRAY"));
    EXPECT_FLOAT_EQ(mat->GetFloat("_Cut"), 0.5f);
    EXPECT_EQ(mat->GetColor("_Color"), (Color{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(mat->GetVector("_V"), (Vector4{1, 2, 3, 4}));
    // The material stored only the path Data/Logo.png. Comparing object identity proves that the
    // reference led to the texture loaded above and not to a second decode of it.
    EXPECT_EQ(mat->GetTexture("_MainTex"), logo);  // resolved by path from the loaded bundle
    EXPECT_TRUE(mat->HasProperty("_Mask"));
    EXPECT_EQ(mat->GetTexture("_Mask"), nullptr);
    // A copy carries everything and changes independently.
    auto copy = Material::Copy(*mat);
    // Both changes go to the copy alone. The two checks on mat afterwards would fail if the
    // keyword set or the render queue were shared.
    copy->DisableKeyword("GRAY");
    copy->SetRenderQueue(3100);
    EXPECT_EQ(copy->shaderName(), "UI/Default");
    EXPECT_FLOAT_EQ(copy->GetFloat("_Cut"), 0.5f);
    EXPECT_EQ(copy->GetTexture("_MainTex"), logo);
    EXPECT_TRUE(mat->IsKeywordEnabled("GRAY"));
    EXPECT_EQ(mat->renderQueue(), 3001);

    auto data2 = b->LoadAsset<DataAsset>("curve");
    ASSERT_TRUE(data2);
    EXPECT_EQ(data2->typeName(), "UnregisteredCurve");
    // The raw record stays readable without a registered type, as the next check shows by indexing
    // into it.
    EXPECT_FALSE(data2->hasTypedRecord());
    EXPECT_EQ(data2->record()["points"][1], 1);

    auto tpl = b->LoadAsset<ObjectTemplate>("cell");
    ASSERT_TRUE(tpl);
    EXPECT_EQ(tpl->tree()["children"][0]["name"], "Icon");

    auto atlas = b->LoadAsset<SpriteAtlas>("icons");
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->spriteCount(), 2);
    auto bee = atlas->GetSprite("bee");
    ASSERT_TRUE(bee);
    // Asking again must return the same sprite object, as it does for assets of the bundle itself.
    EXPECT_EQ(atlas->GetSprite("bee"), bee);
    EXPECT_EQ(bee->atlasName(), "icons");
    EXPECT_EQ(bee->pivot(), (Vector2{0, 1}));
    EXPECT_EQ(bee->rect().width, 6);
    EXPECT_EQ(bee->rect().height, 2);
    // A packed sprite has no file of its own in the bundle, so its path is the atlas path, a colon
    // and the sprite name.
    EXPECT_EQ(bee->resourcePath(), "Data/Icons.spriteatlas:bee");
    // The packed pixels are the source image's.
    const Rect r = bee->rect();
    // Where the packer put the image is not fixed, so the pixel is found relative to the sprite's
    // rect. Source pixel (5, 1) of b.png reads (5, 1, 2, 255), blue being the 2 given to
    // test::Png.
    EXPECT_EQ(bee->texture()->GetPixel(static_cast<int>(r.x) + 5, static_cast<int>(r.y) + 1), (Rgba32{5, 1, 2, 255}));
    EXPECT_EQ(atlas->GetSprite("a")->texture()->GetPixel(static_cast<int>(atlas->GetSprite("a")->rect().x) + 3,
                                                         static_cast<int>(atlas->GetSprite("a")->rect().y) + 2),
              (Rgba32{3, 2, 1, 255}));
    EXPECT_EQ(atlas->GetSprite("missing"), nullptr);

    // Missing names and other kinds answer null without a log line.
    log.Clear();
    EXPECT_EQ(b->LoadAsset("nothing", AssetKind::TextAsset), nullptr);
    EXPECT_EQ(b->LoadAsset("items", AssetKind::Texture2D), nullptr);
    // Only an image answers as a sprite too; asking for a text asset as one finds nothing.
    EXPECT_EQ(b->LoadAsset("items", AssetKind::Sprite), nullptr);
    EXPECT_TRUE(log.messages(LogType::Error).empty());
}

TEST_F(BundleTest, ManifestRoundTrips) {
    // Bundles b and c both need d, a diamond that shows whether a shared dependency is listed
    // twice. Bundle e stands apart and has no dependencies.
    BundleManifest m({{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}, {"d", {}}, {"e", {}}});
    BundleWriter w("Android");
    w.Add(BundleManifest::kAssetName, AssetKind::BundleManifest, "", m.Serialize());
    auto b = Bundle::LoadFromMemory(w.Finish());
    ASSERT_TRUE(b);
    auto loaded = b->LoadAsset<BundleManifest>(BundleManifest::kAssetName);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetAllBundles(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(loaded->GetDirectDependencies("a"), (std::vector<std::string>{"b", "c"}));
    // Each dependency once, after the bundles it depends on.
    EXPECT_EQ(loaded->GetAllDependencies("a"), (std::vector<std::string>{"d", "b", "c"}));
    // A known bundle without dependencies and an unknown name both give an empty list, so the
    // result does not tell the two apart.
    EXPECT_EQ(loaded->GetAllDependencies("e"), std::vector<std::string>{});
    EXPECT_EQ(loaded->GetAllDependencies("unknown"), std::vector<std::string>{});
}

// The shared lists the loads walk: the same as the copies, worked out once, and gone with the
// manifest's data.
TEST_F(BundleTest, ManifestSharesEachDependencyList) {
    // x and y depend on each other, so working out their lists has to end despite the cycle. The
    // expected value for them is only that both methods agree.
    BundleManifest m({{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}, {"d", {}}, {"x", {"y"}}, {"y", {"x"}}});
    for (const char* name : {"a", "b", "d", "x", "unknown"}) {
        const auto shared = m.AllDependencies(name);
        ASSERT_TRUE(shared) << name;
        EXPECT_EQ(*shared, m.GetAllDependencies(name)) << name;
        // This compares the pointers and not the contents: the second call must hand out the very
        // list made by the first.
        EXPECT_EQ(m.AllDependencies(name), shared) << name;
    }
    // Taken before Destroy, this shared pointer keeps its list alive on its own once the manifest
    // has dropped its data.
    const auto kept = m.AllDependencies("a");
    m.Destroy();
    // After Destroy the method still returns a list that can be dereferenced, only an empty one,
    // so callers need no null check.
    EXPECT_TRUE(m.AllDependencies("a")->empty());
    // A list already handed out stays whole.
    EXPECT_EQ(*kept, (std::vector<std::string>{"d", "b", "c"}));
}

// One wave is written in six encodings and read back as floats. The tolerance for 8, 16 and 24
// bits is two steps of that sample size, for example 2/128 at 8 bits.
TEST(AudioClipTest, WavEncodingsDecodeToTheSameSamples) {
    struct Case {
        int bits;
        bool isFloat;
        float tolerance;
    } cases[] = {{8, false, 2.0f / 128}, {16, false, 2.0f / 32768}, {24, false, 2.0f / 8388608},
                 {32, false, 1e-6f},     {32, true, 0.0f},          {64, true, 1e-7f}};
    auto value = [](int i) { return std::sin(i * 0.3) * 0.9; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.isFloat ? " float" : " pcm"));
        auto clip = AudioClip::FromEncoded("c", test::Wav(c.bits, c.isFloat, 2, 11025, 50, value));
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->format(), AudioClip::Format::Wav);
        EXPECT_EQ(clip->channels(), 2);
        EXPECT_EQ(clip->samples(), 50);
        EXPECT_EQ(clip->loadState(), AudioClip::LoadState::Unloaded);  // decoded on first use
        // 100 floats are 50 frames of two channels, the whole clip. GetData takes its length from
        // the span and its offset in frames.
        std::vector<float> out(100);
        ASSERT_TRUE(clip->GetData(out, 0));
        // The extra 1e-7 covers the 32-bit float case, whose own tolerance is 0: value(i) is a
        // double, and rounding one just below 1 to float moves it by up to about 3e-8.
        for (int i = 0; i < 100; ++i) EXPECT_NEAR(out[static_cast<std::size_t>(i)], value(i), c.tolerance + 1e-7);
        // Four floats are two frames, so offset 48 reaches exactly frame 50, the end, while 49
        // would need a 51st frame. A request that does not fit is refused as a whole.
        std::vector<float> tail(4);
        EXPECT_TRUE(clip->GetData(tail, 48));
        EXPECT_FALSE(clip->GetData(tail, 49));  // past the end
    }
}

TEST(AudioClipTest, MalformedWavIsRefusedWithAReason) {
    // Starts from a valid file and spoils one thing per copy, so that each reason can come from
    // that change alone.
    Bytes good = test::Wav(16, false, 1, 8000, 10, [](int) { return 0.0; });
    Bytes badBits = good;
    badBits[34] = 12;  // bits per sample
    // The first 36 bytes are the 12-byte RIFF header and the 24-byte fmt chunk. The cut falls
    // right where the data chunk would begin, so the format is known but there are no samples.
    Bytes noData(good.begin(), good.begin() + 36);
    Bytes badTag = good;
    badTag[20] = 2;  // ADPCM
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    } cases[] = {{"not riff", ToBytes("hello world, not audio"), "not a RIFF/WAVE file"},
                 {"bits", badBits, "unsupported PCM sample size 12"},
                 {"no data", noData, "no data chunk"},
                 {"encoding", badTag, "unsupported WAV encoding 2"}};
    for (auto& c : cases) {
        std::string reason;
        // The fourth argument stays false, so these faults have to be found from the headers at
        // creation and not at a later decode.
        EXPECT_EQ(AudioClip::FromEncoded("x", c.bytes, {}, false, &reason), nullptr) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

#ifdef KEEL_HAVE_VORBISENC
// Encodes `seconds` of a mono 440 Hz sine as Ogg Vorbis.
Bytes EncodeOggSine(int rate, double seconds) {
    // libvorbis wants this order: the info is set up with an encoder mode first, then the analysis
    // state is built on it, and the block on that state.
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, 1, rate, 0.4f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    Bytes out;
    // An Ogg page comes in two pieces owned by the stream, valid only until its next call, so both
    // are copied out at once.
    auto put = [&](const ogg_page& pg) {
        out.insert(out.end(), pg.header, pg.header + pg.header_len);
        out.insert(out.end(), pg.body, pg.body + pg.body_len);
    };
    // A Vorbis stream opens with three header packets, for identification, comments and codebooks.
    // A decoder can do nothing with the audio before it has them, so they go in first and in this
    // order.
    ogg_packet h, hc, hcode;
    vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
    ogg_stream_packetin(&os, &h);
    ogg_stream_packetin(&os, &hc);
    ogg_stream_packetin(&os, &hcode);
    // Flushing pushes the headers out even though they do not fill a page, so that the audio
    // starts on a page of its own, as the Vorbis mapping requires.
    ogg_page pg;
    while (ogg_stream_flush(&os, &pg)) put(pg);
    const int total = static_cast<int>(rate * seconds);
    // The loop runs once more at done == total to mark the end. For 11025 samples it submits ten
    // blocks of 1024, then 785, then a pass with n = 0, after which done is 11026 and the loop
    // stops.
    for (int done = 0; done <= total;) {
        const int n = std::min(1024, total - done);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; ++i) buf[0][i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 440 * (done + i) / rate));
        }
        // A count of 0 tells libvorbis that the input has ended. Without that call the last
        // samples would stay in the encoder and the stream would have no end mark.
        vorbis_analysis_wrote(&vd, n);
        done += n > 0 ? n : 1;
        // One submission can yield no block or several, so blocks, packets and pages are each
        // drained until nothing is left before more input goes in.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &pg)) put(pg);
            }
        }
    }
    while (ogg_stream_flush(&os, &pg)) put(pg);
    // Teardown runs against the order of setup, because the block refers to the analysis state and
    // that state to the info.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}
#endif

TEST(AudioClipTest, OggVorbisClipDecodes) {
#ifndef KEEL_HAVE_VORBISENC
    GTEST_SKIP() << "libvorbisenc is not installed; no Ogg fixture can be made";
#else
    // The true asks for decoding at creation, which is why the state is already Loaded below,
    // where the WAV clips made without it start out Unloaded.
    auto clip = AudioClip::FromEncoded("sine", EncodeOggSine(22050, 0.5), {}, true);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->format(), AudioClip::Format::Vorbis);
    EXPECT_EQ(clip->channels(), 1);
    EXPECT_EQ(clip->frequency(), 22050);
    EXPECT_NEAR(clip->length(), 0.5f, 0.01f);
    EXPECT_EQ(clip->loadState(), AudioClip::LoadState::Loaded);
    // The window starts at frame 4000 of 11025, away from both ends, where the codec's start and
    // finish could distort the level.
    std::vector<float> mid(2048);
    ASSERT_TRUE(clip->GetData(mid, 4000));
    double sum = 0;
    for (float v : mid) sum += double(v) * v;
    // Vorbis is lossy, so the level is compared and not the samples: 0.8 / sqrt(2) is about 0.566,
    // with 0.1 to spare on either side.
    EXPECT_NEAR(std::sqrt(sum / mid.size()), 0.8 / std::sqrt(2.0), 0.1);  // a sine's RMS
    std::string reason;
    Bytes broken = EncodeOggSine(22050, 0.1);
    // The first Ogg page takes 58 bytes, 28 of page header and 30 of identification packet. Forty
    // bytes therefore break off inside it, and the clip must be refused at creation.
    broken.resize(40);
    EXPECT_EQ(AudioClip::FromEncoded("x", broken, {}, false, &reason), nullptr);
    EXPECT_NE(reason.find("Ogg Vorbis"), std::string::npos);
#endif
}

TEST(TextureTest, LoadImageResizesAndKeepsTheTextureOnBadInput) {
    auto t = Texture2D::Create(150, 150);
    EXPECT_EQ(t->pixels().size(), 150u * 150 * 4);
    // Loading replaces the size given at creation: the 150 by 150 texture becomes 3 by 2.
    EXPECT_TRUE(t->LoadImage(test::Png(3, 2)));
    EXPECT_EQ(t->width(), 3);
    EXPECT_EQ(t->height(), 2);
    EXPECT_EQ(t->GetPixel(1, 1), (Rgba32{1, 1, 7, 255}));
    EXPECT_TRUE(t->LoadImage(test::Jpeg(16, 4)));
    EXPECT_EQ(t->width(), 16);
    // Neither failed load may touch the texture, so the size from the JPEG has to be there
    // afterwards. Empty input counts as a failure and not as an empty image.
    EXPECT_FALSE(t->LoadImage(ToBytes("not an image")));
    EXPECT_FALSE(t->LoadImage(Bytes{}));
    EXPECT_EQ(t->width(), 16);
    EXPECT_EQ(t->height(), 4);
    // The encoder round-trips.
    auto u = Texture2D::Create(1, 1);
    // PNG is lossless, so the pixels must match exactly even though they came from a JPEG: what is
    // compared is the decoded state of t.
    ASSERT_TRUE(u->LoadImage(t->EncodeToPNG()));
    EXPECT_EQ(u->pixels(), t->pixels());
    EXPECT_THROW(Texture2D::Create(0, 4), ArgumentError);
    // Valid columns are 0 to 15 in this 16 pixel wide texture, so 16 is the first one outside. It
    // throws and is not clamped to the edge.
    EXPECT_THROW(t->GetPixel(16, 0), KeyError);
}

// ---------------------------------------------------------------- refusal

TEST_F(BundleTest, DamagedOrForeignFilesAreRefusedWithALoggedReason) {
    src.Write("Data/a.txt", "alpha");
    src.Write("Data/b.txt", "beta");
    Bytes good;
    BuildBundle("good", {"Data/a.txt", "Data/b.txt"}, 0, &good);
    // Rewrites the header checksum so that a header change reaches the later checks.
    auto fixHeader = [](Bytes b) {
        // The header checksum covers the first 36 bytes and sits in the four after them, lowest
        // byte first. A change to those 36 bytes without this step ends at the checksum error.
        const std::uint32_t c = bundle_format::Crc32(ByteSpan(b.data(), 36));
        for (int i = 0; i < 4; ++i) b[36 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
        return b;
    };
    Bytes version = good;
    version[8] = 2;
    Bytes flags = good;
    flags[10] = 1;
    // This copy is left without fixHeader, so it shows the header checksum itself at work.
    Bytes headerFlip = good;
    headerFlip[20] ^= 0x40;
    Bytes tableFlip = good;
    // The asset table starts right after the header and has its own checksum, so one flipped bit
    // there is reported separately from header damage.
    tableFlip[bundle_format::kHeaderSize + 3] ^= 0x01;
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes shortHeader(good.begin(), good.begin() + 20);

    // One row per fault. A crc of 0 switches that comparison off, so a row reaches the check it is
    // about. The reason may be only the start of the message, since LoggedError looks for a
    // fragment.
    struct Case {
        const char* what;
        Bytes content;
        std::uint32_t crc;
        std::uint64_t offset;
        std::string reason;
    } cases[] = {
        {"empty", {}, 0, 0, "not a bundle file"},
        {"foreign", test::Png(2, 2), 0, 0, "not a bundle file"},
        {"short header", shortHeader, 0, 0, "truncated header"},
        {"version", fixHeader(version), 0, 0, "unsupported bundle format version 2"},
        {"flags", fixHeader(flags), 0, 0, "unknown header flags 1"},
        {"header bit", headerFlip, 0, 0, "corrupt header (checksum mismatch)"},
        {"table bit", tableFlip, 0, 0, "corrupt asset table (checksum mismatch)"},
        {"truncated", truncated, 0, 0, "truncated: the header announces"},
        {"trailing", trailing, 0, 0, "unexpected bytes after the payloads"},
        {"crc", good, bundle_format::Crc32(good) ^ 1, 0, "CRC mismatch"},
        {"offset past end", good, 0, good.size() + 1,
         "offset " + std::to_string(good.size() + 1) + " lies beyond the end of the file"},
        {"filler not skipped", good, 0, 3, "not a bundle file"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows share a reason, so a line left from the row before could hide a refusal
        // that logged nothing.
        log.Clear();
        const std::string path = tmp.Write(std::string("bad/") + c.what, c.content);
        EXPECT_EQ(Bundle::LoadFromFile(path, c.crc, c.offset), nullptr);
        EXPECT_TRUE(LoggedError("Failed to load bundle '" + path + "': " + c.reason)) << ::testing::PrintToString(log.messages());
    }
    // Failures of the file system go the same way as damaged content, with a null result and a
    // logged reason. A directory is refused as well.
    EXPECT_EQ(Bundle::LoadFromFile((tmp.path() / "nope").string()), nullptr);
    EXPECT_TRUE(LoggedError("cannot open the file (No such file or directory)"));
    EXPECT_EQ(Bundle::LoadFromFile(tmp.str()), nullptr);
    EXPECT_TRUE(LoggedError("not a regular file"));
    // A refused load must leave nothing in the registry, or its name would block a later good
    // bundle.
    EXPECT_TRUE(engine->service<Bundles>().AllLoaded().empty());

    // A damaged payload is caught when its asset is loaded; the other assets still load.
    Bytes payloadFlip = good;
    // Payloads follow the table in the order they were added, so the last byte of the file belongs
    // to b.txt.
    payloadFlip[payloadFlip.size() - 1] ^= 0x20;  // the last byte of "beta"
    auto b = Bundle::LoadFromMemory(payloadFlip);
    // The load succeeds because only the header and the table are verified here. Payload checksums
    // wait until the asset is asked for.
    ASSERT_TRUE(b);
    EXPECT_EQ(b->LoadAsset<TextAsset>("b"), nullptr);
    EXPECT_TRUE(LoggedError("Bundle good: cannot load TextAsset b: corrupt payload (checksum mismatch)"));
    EXPECT_EQ(b->LoadAsset<TextAsset>("a")->text(), "alpha");
}

// A small bundle is read in one call into a room of 16 KiB before its size is known; a file that
// fills the room, or that holds more or fewer bytes than its header announces, is read again the
// full way. Sizes on both sides of the room, with and without filler, from both kinds of read.
TEST_F(BundleTest, BundlesOfAnySizeReadWholeOnEitherSideOfTheFirstRead) {
    // Finds the payload length that gives a bundle of exactly target bytes. A probe with an empty
    // payload measures the fixed part, and the rest is filled. The target has to be at least that
    // fixed part, or the unsigned subtraction wraps around.
    const auto dataOfSize = [](std::size_t target, std::size_t& payloadBytes) {
        BundleWriter probe("sized");
        probe.Add("t", AssetKind::TextAsset, "Sized/t.txt", {});
        const std::size_t bare = probe.Finish().size();
        payloadBytes = target - bare;
        Bytes payload(payloadBytes);
        // A repeating alphabet makes the content depend on the position, so a piece read to the
        // wrong place shows up.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>('a' + i % 26);
        BundleWriter w("sized");
        w.Add("t", AssetKind::TextAsset, "Sized/t.txt", std::move(payload));
        return w.Finish();
    };
    // 16383, 16384 and 16385 lie just below, at and just above 16 KiB; 200 is well inside and
    // 40000 needs far more than the first read.
    for (std::size_t target : {200u, 16383u, 16384u, 16385u, 40000u}) {
        for (int offset : {0, 7}) {
            SCOPED_TRACE(std::to_string(target) + " bytes at offset " + std::to_string(offset));
            std::size_t payloadBytes = 0;
            const Bytes data = dataOfSize(target, payloadBytes);
            // Holds only if the table takes the same space for an empty and a filled payload, on
            // which dataOfSize relies.
            ASSERT_EQ(data.size(), target);
            Bytes file(static_cast<std::size_t>(offset), 0xEE);
            file.insert(file.end(), data.begin(), data.end());
            const std::string path = tmp.Write("sized/" + std::to_string(target) + "-" + std::to_string(offset), file);
            auto b = Bundle::LoadFromFile(path, bundle_format::Crc32(data), static_cast<std::uint64_t>(offset));
            ASSERT_TRUE(b);
            auto t = b->LoadAsset<TextAsset>("t");
            ASSERT_TRUE(t);
            ASSERT_EQ(t->bytes().size(), payloadBytes);
            // The last byte is the one a short read would lose. With 27 payload bytes, for
            // example, it would be 'a' again, since 26 % 26 is 0.
            EXPECT_EQ(t->bytes().back(), static_cast<std::uint8_t>('a' + (payloadBytes - 1) % 26));
            // The bundles of all rounds are named sized, and the next load would be refused while
            // this one is registered.
            b->Unload(true);

            // One byte more than announced, or one fewer, is refused as before.
            for (bool extra : {true, false}) {
                log.Clear();
                Bytes off = file;
                if (extra)
                    off.push_back(0);
                else
                    off.pop_back();
                const std::string bad = tmp.Write("sized/bad-" + std::to_string(target) + "-" + std::to_string(offset), off);
                // No CRC is given, so the refusal has to come from comparing the announced size
                // with the bytes that are there.
                EXPECT_EQ(Bundle::LoadFromFile(bad, 0, static_cast<std::uint64_t>(offset)), nullptr);
                EXPECT_TRUE(LoggedError(extra ? "unexpected bytes after the payloads" : "truncated: the header announces"))
                    << ::testing::PrintToString(log.messages());
            }
        }
    }
    EXPECT_TRUE(engine->service<Bundles>().AllLoaded().empty());
}

// An unloaded bundle's table is kept for the next load to read its own into: whatever the old
// one held (more entries, longer names, paths, references), the new bundle shows only its own.
TEST_F(BundleTest, ATableReadIntoAKeptOneHoldsNothingOfTheOld) {
    src.Write("Old/a_rather_long_name_for_a_text.txt", "a");
    src.Write("Old/b.txt", "b");
    src.Write("Old/c.png", test::Png(2, 2));
    src.Write("Old/m.mat", R"({"shader": "S", "textures": {"_MainTex": "Old/c.png"}})");
    src.Write("New/x.txt", "x");
    Bundles& svc = engine->service<Bundles>();
    const std::vector<std::string> oldPaths = {"Old/a_rather_long_name_for_a_text.txt", "Old/b.txt", "Old/c.png"};
    // Each round goes from the large table to the small one and back, and the later rounds start
    // with whatever the earlier ones left to reuse.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto old = Bundle::LoadFromFile(BuildBundle("an_old_bundle_with_a_long_name", oldPaths));
        ASSERT_TRUE(old);
        // One with references, which is not kept, beside it.
        auto withRefs = Bundle::LoadFromFile(BuildBundle("refs", {"Old/m.mat"}));
        ASSERT_TRUE(withRefs);
        // Unloading alone leaves the test's own reference. Dropping that too lets the bundle
        // object go before the next load.
        old->Unload(true);
        old.reset();
        withRefs->Unload(true);
        withRefs.reset();

        auto next = Bundle::LoadFromFile(BuildBundle("n", {"New/x.txt"}));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->name(), "n");
        EXPECT_EQ(next->AllAssetNames(), std::vector<std::string>{"New/x.txt"});
        ASSERT_EQ(next->entries().size(), 1u);
        EXPECT_TRUE(next->entries()[0].refs.empty());
        EXPECT_EQ(next->LoadAsset<TextAsset>("x")->text(), "x");
        EXPECT_FALSE(next->Contains("b"));
        // The registry is asked as well as the bundle, since stale paths could survive in its
        // index even when the new table is right.
        for (auto& p : oldPaths) EXPECT_EQ(svc.FindAsset(p, AssetKind::TextAsset), nullptr) << p;
        EXPECT_EQ(svc.Find("an_old_bundle_with_a_long_name"), nullptr);

        // And the other way round: a larger table read into the small one's room.
        next->Unload(true);
        next.reset();
        auto again = Bundle::LoadFromFile(BuildBundle("an_old_bundle_with_a_long_name", oldPaths));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->AllAssetNames(), oldPaths);
        EXPECT_EQ(again->LoadAsset<TextAsset>("a_rather_long_name_for_a_text")->text(), "a");
        auto mat = Bundle::LoadFromFile(BuildBundle("refs", {"Old/m.mat"}));
        ASSERT_TRUE(mat);
        ASSERT_EQ(mat->entries().size(), 1u);
        // References must come back for a bundle that has them, which is the counterpart of the
        // empty list checked on n.
        EXPECT_EQ(mat->entries()[0].refs, std::vector<std::string>{"Old/c.png"});
        again->Unload(true);
        mat->Unload(true);
    }
    // The first call hands back at least one kept table and returns an amount above zero. The
    // second finds nothing left, so the first released them all.
    EXPECT_GT(bundle_format::ReleaseKeptContents(), 0u);
    EXPECT_EQ(bundle_format::ReleaseKeptContents(), 0u);
}

TEST_F(BundleTest, FuzzedFilesAreRefusedOrLoadSafely) {
    src.Write("F/t.txt", "text");
    src.Write("F/i.png", test::Png(3, 3));
    src.Write("F/m.mat", R"({"shader": "S", "textures": {"_MainTex": "F/i.png"}})");
    src.Write("F/o.obj", R"({"name": "O", "components": [{"kind": "SpriteRenderer", "fields": {"sprite": {"$ref": "F/i.png"}}}]})");
    src.Write("F/d.asset", R"({"type": "T", "record": [1, 2]})");
    src.Write("F/w.wav", test::Wav(16, false, 1, 8000, 16, [](int) { return 0.1; }));
    src.Write("F/a.spriteatlas", R"({"sprites": ["F/i.png"]})");
    Bytes good;
    BuildBundle("fuzz", {"F/t.txt", "F/i.png", "F/m.mat", "F/o.obj", "F/d.asset", "F/w.wav", "F/a.spriteatlas"}, 0,
                &good);

    // Loads the data, and on success every entry under its own kind, instantiates templates and
    // decodes clips, so that damage meets the parsers too. Returns whether the bundle loaded; a
    // refusal must have logged an error.
    auto exercise = [&](const Bytes& data) {
        log.Clear();
        auto b = Bundle::LoadFromMemory(data);
        if (!b) {
            EXPECT_FALSE(log.messages(LogType::Error).empty());
            return false;
        }
        for (auto& e : b->entries()) {
            auto a = b->LoadAsset(e.shortName, e.kind);
            // The instance is destroyed at once, or objects would pile up in the engine over
            // thousands of rounds.
            if (auto t = AssetCast<ObjectTemplate>(a)) engine->DestroyImmediate(*t->Instantiate());
            if (auto c = AssetCast<AudioClip>(a)) c->LoadAudioData();
        }
        // Frees the name, which nearly every damaged copy shares. Otherwise the next round would
        // be refused as a duplicate and test nothing.
        b->Unload(true);
        return true;
    };
    // Every truncation is refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(exercise(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))));
    }
    // Random damage: refused, or loaded with the damage caught per asset.
    std::mt19937 rng(20240611);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes d = good;
        const int flips = 1 + static_cast<int>(rng() % 3);
        // The XOR value lies between 1 and 255 and never 0, so each flip changes its byte. Two
        // flips may still hit the same byte and cancel out.
        for (int f = 0; f < flips; ++f) d[rng() % d.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        loaded += exercise(d);
    }
    EXPECT_GT(loaded, 0);  // payload damage keeps the bundle loadable
    // The undamaged bundle must load after all the rounds, which shows that no refused or damaged
    // copy left something behind that blocks it.
    EXPECT_TRUE(exercise(good));
}

TEST_F(BundleTest, ASecondBundleOfTheSameNameIsRefusedUntilTheFirstIsUnloaded) {
    src.Write("Data/a.txt", "alpha");
    const std::string file = BuildBundle("data", {"Data/a.txt"}, 4);
    auto first = Bundle::LoadFromFile(file, 0, 4);
    ASSERT_TRUE(first);
    // The name stored in the bundle decides and not the path, though here both are the same. The
    // first bundle stays registered untouched.
    EXPECT_EQ(Bundle::LoadFromFile(file, 0, 4), nullptr);
    EXPECT_TRUE(LoggedError("another bundle named 'data' is already loaded"));
    EXPECT_EQ(engine->service<Bundles>().Find("data"), first);
    // Keeping the loaded assets does not keep the name: false frees it just as true would.
    first->Unload(false);
    EXPECT_EQ(engine->service<Bundles>().Find("data"), nullptr);
    EXPECT_TRUE(Bundle::LoadFromFile(file, 0, 4));
}

// Many bundles loaded and unloaded in a shuffled order, some sharing one path: after every step
// each name finds its bundle only while it is loaded, and each path finds the asset of the
// earliest loaded bundle that still has it, under any spelling of the root and any case.
TEST_F(BundleTest, NamesAndPathsFindTheLoadedBundlesThroughShuffledUnloads) {
    constexpr int kCount = 120;
    std::vector<std::string> files;
    for (int i = 0; i < kCount; ++i) {
        const std::string own = "Many/B" + std::to_string(i) + "/own.txt";
        src.Write(own, "own " + std::to_string(i));
        std::vector<std::string> paths{own};
        // Every third bundle, 40 in all, also carries one of four shared paths, so each shared
        // path is found in ten bundles.
        if (i % 3 == 0) {
            const std::string shared = "Many/Shared" + std::to_string(i % 4) + ".txt";
            src.Write(shared, "shared");
            paths.push_back(shared);
        }
        files.push_back(BuildBundle("many" + std::to_string(i), paths));
    }
    std::vector<Ref<Bundle>> loaded(kCount);
    std::vector<int> order(kCount);
    // 7 and 120 have no common factor, so this visits each index once: 0, 7, 14 up to 119, then 6,
    // 13 and so on.
    for (int i = 0; i < kCount; ++i) order[i] = (i * 7) % kCount;  // not the numbering order
    for (int i : order) ASSERT_TRUE(loaded[i] = Bundle::LoadFromFile(files[i]));
    // The inverse of order: for each bundle, its place in the loading sequence, by which the
    // earliest holder of a shared path is found.
    std::vector<int> loadRank(kCount);
    for (int r = 0; r < kCount; ++r) loadRank[order[r]] = r;

    Bundles& svc = engine->service<Bundles>();
    std::vector<bool> alive(kCount, true);
    // Compares the registry with alive and loadRank, the test's own simple record of what should
    // be found. Both have to be updated before it is called.
    auto check = [&](int step) {
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(svc.Find("many" + std::to_string(i)), alive[i] ? loaded[i] : nullptr) << "step " << step << ", bundle " << i;
        for (int i = 0; i < kCount; ++i) {
            // Odd bundles are asked for with the root in front and changed case, even ones without
            // the root and with other letters changed. Both spellings must lead to the same entry.
            const std::string spelled = i % 2 ? "Assets/BundleResources/Many/b" + std::to_string(i) + "/OWN.txt"
                                              : "many/B" + std::to_string(i) + "/own.TXT";
            const Ref<Asset> want = alive[i] ? Ref<Asset>(loaded[i]->LoadAsset<TextAsset>("own")) : nullptr;
            ASSERT_EQ(svc.FindAsset(spelled, AssetKind::TextAsset), want) << "step " << step << ", " << spelled;
        }
        for (int k = 0; k < 4; ++k) {
            // Searches all living holders of the shared path for the lowest rank. It stays -1 once
            // they are all unloaded, and then the lookup must find nothing.
            int first = -1;
            for (int i = 0; i < kCount; ++i)
                if (i % 3 == 0 && i % 4 == k && alive[i] && (first < 0 || loadRank[i] < loadRank[first])) first = i;
            const Ref<Asset> want = first < 0 ? nullptr : Ref<Asset>(loaded[first]->LoadAsset<TextAsset>("shared" + std::to_string(k)));
            // The objects are compared, not the text: all the shared files read the same, so only
            // identity tells which bundle answered.
            ASSERT_EQ(svc.FindAsset("ASSETS/bundleresources/Many/Shared" + std::to_string(k) + ".txt", AssetKind::TextAsset), want)
                << "step " << step << ", Shared" << k;
        }
    };
    check(-1);
    std::mt19937 rng(11);
    std::vector<int> unloadOrder(kCount);
    for (int i = 0; i < kCount; ++i) unloadOrder[i] = i;
    // The order within one standard library is the same on every run, but std::shuffle may use the
    // generator differently in another.
    std::shuffle(unloadOrder.begin(), unloadOrder.end(), rng);
    for (int step = 0; step < kCount; ++step) {
        const int i = unloadOrder[step];
        // Alternates between destroying and keeping the loaded assets, since the index has to
        // forget the bundle in both cases.
        loaded[i]->Unload(step % 2 == 0);
        alive[i] = false;
        // A check goes through all 120 bundles, so it runs every fifth step, and at each of the
        // last seven, 113 to 119, where few bundles are left.
        if (step % 5 == 0 || step > kCount - 8) check(step);
        // Every tenth one comes back at once, now the last loaded.
        if (step % 10 == 9) {
            ASSERT_TRUE(loaded[i] = Bundle::LoadFromFile(files[i]));
            alive[i] = true;
            // Ranks from the first load end at 119, so 120 + step is above all of them and grows
            // with each return. Bundle reloaded at step 9 gets 129 and is the last choice for its
            // shared path.
            loadRank[i] = kCount + step;
        }
    }
    // Twelve bundles came back, at steps 9, 19 up to 119, and none of them is unloaded again, so
    // the final check still has living ones to find.
    check(kCount);
}

TEST_F(BundleTest, ARenamedBundleStaysRegisteredUnderItsLoadedName) {
    src.Write("Data/a.txt", "alpha");
    const std::string file = BuildBundle("data", {"Data/a.txt"});
    auto b = Bundle::LoadFromFile(file);
    ASSERT_TRUE(b);
    // Renamed twice, so that neither the first nor a later new name can slip into the registry.
    b->SetName("renamed");
    b->SetName("renamed again");
    Bundles& svc = engine->service<Bundles>();
    EXPECT_EQ(svc.Find("data"), b);
    EXPECT_EQ(svc.Find("renamed again"), nullptr);
    EXPECT_EQ(Bundle::LoadFromFile(file), nullptr);
    EXPECT_TRUE(LoggedError("another bundle named 'data' is already loaded"));
    // The unload has to remove the entry under data although the object now carries another name.
    // Otherwise the final load of the same file would be refused.
    b->Unload(false);
    EXPECT_EQ(svc.Find("data"), nullptr);
    EXPECT_EQ(svc.FindAsset("Data/a.txt", AssetKind::TextAsset), nullptr);
    EXPECT_TRUE(Bundle::LoadFromFile(file));
}

// ---------------------------------------------------------------- asynchronous loads

TEST_F(BundleTest, AsyncBundleLoadCompletesOnALaterFrame) {
    src.Write("Data/a.txt", "alpha");
    const std::string file = BuildBundle("data", {"Data/a.txt"}, 9);
    Tick();
    // The frame of the request is noted so that completion can be shown to fall in a later one.
    const auto askedIn = engine->frameCount();
    auto req = Bundle::LoadFromFileAsync(file, 0, 9);
    std::uint64_t doneIn = 0;
    req->OnComplete([&] { doneIn = engine->frameCount(); });
    EXPECT_FALSE(req->isDone());
    // The pause gives the worker time to finish the small read. The request must still be open,
    // because results are delivered during a tick and not from the worker thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the read is finished, not delivered
    EXPECT_FALSE(req->isDone());
    TickUntil(req);
    EXPECT_GT(doneIn, askedIn);
    ASSERT_TRUE(req->bundle());
    EXPECT_EQ(engine->service<Bundles>().Find("data"), req->bundle());

    // A task waiting on an asset request resumes once it is done.
    std::string text;
    auto host = engine->CreateObject("host");
    auto comp = host->AddComponent<SpriteRenderer>();
    auto b = req->bundle();
    // The bundle and the output are passed as parameters and not captured. A coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, a temporary that is
    // gone when the task resumes.
    comp->StartTask([](Ref<Bundle> bundle, std::string* out) -> Task<void> {
        auto r = bundle->LoadAssetAsync("a", AssetKind::TextAsset);
        co_await WaitFor(r);
        *out = AssetCast<TextAsset>(r->asset())->text();
    }(b, &text));
    // The task has run up to its co_await and is suspended there, so nothing has been written yet.
    EXPECT_EQ(text, "");
    Tick(2);
    EXPECT_EQ(text, "alpha");
}

TEST_F(BundleTest, AsyncFailuresCompleteLaterWithNull) {
    auto missing = Bundle::LoadFromFileAsync((tmp.path() / "missing").string());
    // This URL can be refused by its text alone, without reading a file. Even so the failure must
    // arrive through the request on a later frame, like the one for the file that does not exist.
    auto escape = Bundle::LoadFromFileAsync("jar:file://" + appDir() + "!/assets/../data/x");
    EXPECT_FALSE(missing->isDone());
    EXPECT_FALSE(escape->isDone());
    TickUntil(missing);
    TickUntil(escape);
    EXPECT_EQ(missing->bundle(), nullptr);
    EXPECT_EQ(escape->bundle(), nullptr);
    EXPECT_TRUE(LoggedError("cannot open the file"));
    EXPECT_TRUE(LoggedError("steps out of the archive"));
}

TEST_F(BundleTest, AsyncAssetLoadCompletesOnTheNextFrame) {
    src.Write("Data/a.txt", "alpha");
    auto b = Bundle::LoadFromFile(BuildBundle("data", {"Data/a.txt"}));
    ASSERT_TRUE(b);
    auto found = b->LoadAssetAsync("a", AssetKind::TextAsset);
    auto missing = b->LoadAssetAsync("zzz", AssetKind::TextAsset);
    // Asked for together with the two above, so the same tick completes it, before the unload.
    // Unload(false) keeps its asset alive, as the last check shows.
    auto afterUnload = b->LoadAssetAsync("a", AssetKind::TextAsset);
    EXPECT_FALSE(found->isDone());
    Tick();
    ASSERT_TRUE(found->isDone());
    EXPECT_EQ(AssetCast<TextAsset>(found->asset())->text(), "alpha");
    EXPECT_TRUE(missing->isDone());
    EXPECT_EQ(missing->asset(), nullptr);
    // A request made before an unload that runs first answers null.
    auto late = b->LoadAssetAsync("a", AssetKind::TextAsset);
    // The unload comes before the tick that would have served late, so the request still
    // completes, but with null.
    b->Unload(false);
    Tick();
    EXPECT_TRUE(late->isDone());
    EXPECT_EQ(late->asset(), nullptr);
    EXPECT_TRUE(afterUnload->asset());
}

// ---------------------------------------------------------------- unloading

TEST_F(BundleTest, UnloadKeepsOrDestroysTheLoadedAssets) {
    src.Write("Data/a.txt", "alpha");
    src.Write("Data/p.png", test::Png(2, 2));
    const std::string file = BuildBundle("data", {"Data/a.txt", "Data/p.png"});
    auto& svc = engine->service<Bundles>();

    auto b = Bundle::LoadFromFile(file);
    auto text = b->LoadAsset<TextAsset>("a");
    auto tex = b->LoadAsset<Texture2D>("p");
    // Lookup by path goes over the loaded bundles and returns the object already handed out.
    EXPECT_EQ(FindLoadedAsset("Data/P.PNG", AssetKind::Texture2D), tex);  // by path, any case
    EXPECT_EQ(FindLoadedAsset("Assets/BundleResources/Data/p.png", AssetKind::Texture2D), tex);
    // The root in any case; a path that only starts like it is another path.
    EXPECT_EQ(FindLoadedAsset("ASSETS/bundleRESOURCES/data/p.png", AssetKind::Texture2D), tex);
    EXPECT_EQ(FindLoadedAsset("Assets/BundleResourceX/Data/p.png", AssetKind::Texture2D), nullptr);
    // The root alone names no asset and must not match as an empty path.
    EXPECT_EQ(FindLoadedAsset("Assets/BundleResources", AssetKind::Texture2D), nullptr);
    // With false the assets live on in the hands of their holders, while the bundle object dies
    // and its paths disappear from the lookup.
    b->Unload(false);
    EXPECT_FALSE(b->IsAlive());
    EXPECT_TRUE(text->IsAlive());
    EXPECT_EQ(text->text(), "alpha");
    EXPECT_EQ(tex->width(), 2);
    EXPECT_EQ(FindLoadedAsset("Data/p.png", AssetKind::Texture2D), nullptr);
    EXPECT_EQ(b->LoadAsset<TextAsset>("a"), nullptr);
    EXPECT_TRUE(LoggedError("Bundle data has been unloaded"));
    EXPECT_TRUE(svc.AllLoaded().empty());

    auto b2 = Bundle::LoadFromFile(file);
    auto text2 = b2->LoadAsset<TextAsset>("a");
    auto sprite2 = b2->LoadAsset<Sprite>("p");
    // The first text is still held here, so its address cannot have been reused and the comparison
    // means two distinct objects.
    EXPECT_NE(text2, text);  // a fresh object from the new bundle
    // With true the assets die although the test holds references. The objects remain but are
    // emptied: no bytes, and a sprite without a texture.
    b2->Unload(true);
    EXPECT_FALSE(text2->IsAlive());
    EXPECT_TRUE(text2->bytes().empty());
    EXPECT_FALSE(sprite2->IsAlive());
    EXPECT_FALSE(sprite2->texture());
    EXPECT_TRUE(text->IsAlive());  // the first bundle's assets are untouched

    auto b3 = Bundle::LoadFromFile(file);
    auto tex3 = b3->LoadAsset<Texture2D>("p");
    // Does for every loaded bundle what the single unload did, including the assets that are still
    // referenced.
    svc.UnloadAll(true);
    EXPECT_FALSE(b3->IsAlive());
    EXPECT_FALSE(tex3->IsAlive());
    EXPECT_EQ(tex3->width(), 0);
}

TEST_F(BundleTest, UnloadUnusedAssetsDropsOnlyWhatNothingHolds) {
    src.Write("Data/kept.txt", "k");
    src.Write("Data/dropped.txt", "d");
    src.Write("Data/viasprite.png", test::Png(2, 2));
    src.Write("Data/icons.spriteatlas", R"({"sprites": ["Data/viasprite.png"]})");
    auto b = Bundle::LoadFromFile(
        BuildBundle("data", {"Data/kept.txt", "Data/dropped.txt", "Data/viasprite.png", "Data/icons.spriteatlas"}));
    // A strong reference, which must protect the asset from the sweep. The weak ones below only
    // observe and do not hold anything.
    auto kept = b->LoadAsset<TextAsset>("kept");
    WeakRef<TextAsset> dropped = b->LoadAsset<TextAsset>("dropped");
    auto sprite = b->LoadAsset<Sprite>("viasprite");  // holds its texture
    WeakRef<SpriteAtlas> atlas = b->LoadAsset<SpriteAtlas>("icons");
    // The temporary strong reference to the atlas ends with this statement. The sprite remains and
    // needs only its page, so the atlas itself counts as unused.
    auto atlasSprite = atlas.lock()->GetSprite("viasprite");  // holds a page, not the atlas
    // An unloaded bundle's buffer waits for the next load, until the sweep hands it back.
    Bundle::LoadFromFile(BuildBundle("other", {"Data/kept.txt"}))->Unload(true);
    EXPECT_GT(BundleBuffer::KeptBytes(), 0u);

    auto req = engine->service<Bundles>().UnloadUnusedAssets();
    EXPECT_FALSE(req->isDone());
    // The request alone drops nothing: the sweep runs in the next tick, so code in the same frame
    // can still use what it looked up.
    EXPECT_FALSE(dropped.expired());
    Tick();
    ASSERT_TRUE(req->isDone());
    EXPECT_TRUE(dropped.expired());
    EXPECT_TRUE(atlas.expired());
    EXPECT_EQ(BundleBuffer::KeptBytes(), 0u);
    EXPECT_TRUE(atlasSprite->IsAlive());
    EXPECT_EQ(b->LoadAsset<TextAsset>("kept"), kept);
    // The texture was held only through its sprite. Getting the same object back shows that the
    // sweep follows such indirect references.
    EXPECT_EQ(b->LoadAsset<Texture2D>("viasprite"), sprite->texture());
    EXPECT_EQ(b->LoadAsset<Sprite>("viasprite"), sprite);
    EXPECT_EQ(b->LoadAsset<TextAsset>("dropped")->text(), "d");  // loads again on request
}

// ---------------------------------------------------------------- application archive

TEST_F(BundleTest, ApplicationArchiveUrlsReadThePackedFiles) {
    // Replaces the fixture's engine with one for Android. It has to come first, because the URLs
    // and the directory below belong to the engine in use.
    MakeEngine(PlatformKind::Android);
    const std::string url = AppArchiveUrl(*engine, "Bundles/data");
    EXPECT_EQ(url, "jar:file://" + appDir() + "!/assets/Bundles/data");

    // The good URLs are resolved but not opened, so their files need not exist. For a refused URL
    // the exact reason is compared.
    struct Case {
        std::string url;
        const char* reason;  // null when the URL is good
    } cases[] = {
        {AppArchiveUrl(*engine, "Bundles/x"), nullptr},
        {AppArchiveUrl(*engine, "a/./b"), nullptr},
        {AppArchiveUrl(*engine, "../data/x"), "the archive entry path steps out of the archive"},
        {AppArchiveUrl(*engine, "Bundles/../../x"), "the archive entry path steps out of the archive"},
        {AppArchiveUrl(*engine, "Bundles/.."), "the archive entry path steps out of the archive"},
        {AppArchiveUrl(*engine, "/etc/passwd"), "the archive entry path is absolute"},
        {AppArchiveUrl(*engine, ""), "the URL names no archive entry"},
        {"jar:file:///other.apk!/assets/Bundles/x", "the URL does not name this application's archive"},
        {"jar:file://" + appDir() + "x!/assets/Bundles/x", "the URL does not name this application's archive"},
        {"jar:file://" + appDir() + "!/lib/x", "the URL does not name this application's archive"},
    };
    for (auto& c : cases) {
        std::string reason;
        auto p = AppArchiveFilePath(*engine, c.url, &reason);
        if (c.reason) {
            // The reason is read only when no path comes back.
            EXPECT_FALSE(p) << c.url;
            EXPECT_EQ(reason, c.reason) << c.url;
        } else {
            ASSERT_TRUE(p) << c.url;
            // Nine is the length of "!/assets/", so what follows is the entry path exactly as
            // written. For a/./b the dot segment stays in the result.
            EXPECT_EQ(*p, appDir() + "/" + c.url.substr(c.url.find("!/assets/") + 9));
        }
    }

    src.Write("Data/a.txt", "alpha");
    Bytes data;
    BuildBundle("data", {"Data/a.txt"}, 0, &data);
    // Six bytes of filler match the offset of 6 used in both loads below.
    Bytes file(6, 0);
    file.insert(file.end(), data.begin(), data.end());
    std::filesystem::create_directories(appDir() + "/Bundles");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the bundle is read.
    std::ofstream(appDir() + "/Bundles/data", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    auto b = Bundle::LoadFromFile(url, 0, 6);
    ASSERT_TRUE(b);
    // The bundle reports the URL it was asked for and not the file path the URL was turned into.
    EXPECT_EQ(b->source(), url);
    EXPECT_EQ(b->LoadAsset<TextAsset>("a")->text(), "alpha");
    // Frees the name data, or the asynchronous load of the same bundle would be refused as a
    // duplicate.
    b->Unload(true);
    auto req = Bundle::LoadFromFileAsync(url, 0, 6);
    TickUntil(req);
    EXPECT_TRUE(req->bundle());
    // An escaping URL is refused before any file is opened.
    EXPECT_EQ(Bundle::LoadFromFile(AppArchiveUrl(*engine, "../data/secret")), nullptr);
    EXPECT_TRUE(LoggedError("steps out of the archive"));
}

}  // namespace
}  // namespace keel
