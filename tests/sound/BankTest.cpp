// The bank format and the bank builder: what `keel bundle` makes of bank descriptions, and what
// the runtime refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "platform/assets/BankCompiler.h"
#include "platform/assets/BundleBuilder.h"
#include "platform/assets/BundleFormat.h"
#include "platform/assets/SoundBank.h"
#include "support/AudioSignal.h"
#include "support/TestSupport.h"

namespace keel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ToneWav;

// Checks sound banks from JSON description to decoded structure, with the refusals on both sides.
// The fixture writes clips and descriptions into a temporary source tree; AssetCompiler turns a
// description into a payload or throws an error naming the field, and bank::Decode reads the
// payload back. One test runs the whole bundle build over such a tree. The format tests skip the
// compiler: they fill a bank by hand, encode it, alter the object or its bytes, and examine the
// decoder's verdict. Clips must be on disk before a description naming them is compiled.
class BankBuild : public ::testing::Test {
protected:
    // The clips differ in length, rate or channel count, so a decoded bank shows which clip landed
    // at which index. inside.wav lies under BundleResources, where a description reaches it by the
    // short path Sound/inside.wav.
    void SetUp() override {
        tmp.Write("src/Assets/Sound/a.wav", ToneWav(440, 0.5));
        tmp.Write("src/Assets/Sound/b.wav", ToneWav(700, 0.25));
        tmp.Write("src/Assets/Sound/stereo.wav", ToneWav(440, 0.25, 0.5, 44100, 2));
        // The length 20 is passed explicitly because the literal holds zero bytes; without it the
        // view would end after five characters. The RIFF and WAVE marks are there, but no usable
        // chunks follow, so the file can be read yet not decoded.
        tmp.Write("src/Assets/Sound/broken.wav", std::string_view("RIFF\x10\0\0\0WAVEjunkjunk", 20));
        tmp.Write("src/Assets/BundleResources/Sound/inside.wav", ToneWav(300, 0.25));
    }
    // The path is relative to BundleResources, for the file written as well as for the compiler.
    // The description stays on disk afterwards, so a later call can compile a strings bank that
    // refers to it.
    CompiledAsset Compile(const std::string& path, std::string_view json) {
        tmp.Write("src/Assets/BundleResources/" + path, json);
        return AssetCompiler(tmp.path() / "src").Compile(path);
    }
    // Each call overwrites the same Bad.bank, which is why expected messages can begin with that
    // path. Only AssetCompileError is turned into text; another exception type escapes and fails
    // the test.
    std::string ErrorOf(std::string_view json) {
        try {
            Compile("SonixResources/Bad.bank", json);
        } catch (const AssetCompileError& e) {
            return e.what();
        }
        // Matches none of the expected messages, so a description that compiles by mistake shows
        // up as a failed comparison.
        return "(no error)";
    }
    TempDir tmp;
};

TEST_F(BankBuild, DescriptionBecomesABankNamedAfterItsFile) {
    // Covers both ways to name a clip, a plain string and an object with its own volume and
    // automation, and automation on a layer as well as on the whole event.
    const CompiledAsset c = Compile("SonixResources/Master.bank", R"({
        "parameters": {
            "Area": {"labels": ["Town", "Cave"], "default": "Cave", "seekSpeed": 2},
            "Intensity": {"min": 0, "max": 10, "default": 5}
        },
        "events": {
            "event:/Music/Town": {"clips": ["Assets/Sound/a.wav", {"clip": "Sound/inside.wav", "volume": 0.5,
                "automation": [{"parameter": "Intensity", "target": "volume", "points": [[0, 0], [10, 1]]}]}],
                "loop": true, "volume": 0.8, "distance": [2, 30],
                "automation": [{"parameter": "Area", "target": "pitch", "points": [[0, 1], [1, 0.5]]}]},
            "event:/Ui/Click": {"clips": ["Assets/Sound/a.wav", "Assets/Sound/b.wav"], "mode": "sequence"},
            "event:/Ui/Any": {"clips": ["Assets/Sound/b.wav", "Assets/Sound/stereo.wav"], "mode": "random"}
        }})");
    EXPECT_EQ(c.kind, AssetKind::TextAsset);
    std::string why;
    auto b = bank::Decode(c.payload, &why);
    ASSERT_TRUE(b) << why;
    EXPECT_EQ(b->type, bank::Type::Sound);
    // The name is the file name without folder or extension, and the id is derived from that name
    // alone.
    EXPECT_EQ(b->name, "Master");
    EXPECT_EQ(b->id, bank::Id("Master"));
    ASSERT_EQ(b->parameters.size(), 2u);
    EXPECT_EQ(b->parameters[0].name, "Area");
    EXPECT_EQ(b->parameters[0].labels, (std::vector<std::string>{"Town", "Cave"}));
    // Labels stand for the values 0, 1 and so on, so two labels give a maximum of 1, and the
    // default "Cave" is stored as its index, 1.
    EXPECT_EQ(b->parameters[0].max, 1);
    EXPECT_EQ(b->parameters[0].defaultValue, 1);
    EXPECT_EQ(b->parameters[0].seekSpeed, 2);
    EXPECT_EQ(b->parameters[1].defaultValue, 5);
    // A clip used by several events is stored once.
    ASSERT_EQ(b->clips.size(), 4u);
    // 0.5 s at 48000 frames per second makes 24000 frames. Clips are numbered by first use: a,
    // inside, b, stereo, which puts the stereo file at index 3.
    EXPECT_EQ(b->clips[0].frames, 24000u);
    EXPECT_EQ(b->clips[3].channels, 2);
    EXPECT_EQ(b->clips[3].frequency, 44100);
    ASSERT_EQ(b->events.size(), 3u);
    const bank::Event* town = nullptr;
    // Looked up by id, so the test does not depend on the order in which events are stored.
    for (auto& e : b->events)
        if (e.id == bank::Id("event:/Music/Town")) town = &e;
    ASSERT_NE(town, nullptr);
    EXPECT_TRUE(town->loop);
    EXPECT_FLOAT_EQ(town->volume, 0.8f);
    EXPECT_FLOAT_EQ(town->minDistance, 2);
    EXPECT_FLOAT_EQ(town->maxDistance, 30);
    ASSERT_EQ(town->layers.size(), 2u);
    EXPECT_FLOAT_EQ(town->layers[1].volume, 0.5f);
    ASSERT_EQ(town->layers[1].automation.size(), 1u);
    // The curve runs from (0, 0) to (10, 1): 5 lies halfway and gives 0.5. Outside the points the
    // end values hold, so -3 gives 0 and 20 gives 1.
    EXPECT_FLOAT_EQ(town->layers[1].automation[0].Evaluate(5), 0.5f);
    EXPECT_FLOAT_EQ(town->layers[1].automation[0].Evaluate(-3), 0);
    EXPECT_FLOAT_EQ(town->layers[1].automation[0].Evaluate(20), 1);
    EXPECT_EQ(town->automation[0].target, bank::Target::Pitch);
    // The clips are inputs of the build: a changed clip rebuilds the bank.
    EXPECT_EQ(c.inputs, (std::vector<std::string>{"Assets/Sound/a.wav", "Assets/BundleResources/Sound/inside.wav",
                                                  "Assets/Sound/b.wav", "Assets/Sound/stereo.wav"}));
}

TEST_F(BankBuild, StringsBankMapsThePathsOfTheBanksItLists) {
    // The compiled result is dropped; the call matters for the Sfx.bank source it leaves behind,
    // which the strings bank reads to collect the event paths.
    Compile("SonixResources/Sfx.bank", R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"]},
                                                       "event:/B": {"clips": ["Assets/Sound/b.wav"]}}})");
    const CompiledAsset c = Compile("SonixResources/Master.strings.bank", R"({"strings": ["SonixResources/Sfx.bank"]})");
    auto b = bank::Decode(c.payload);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type, bank::Type::Strings);
    // Only the last extension is removed, so "Master.strings.bank" keeps the ".strings" part in
    // its name.
    EXPECT_EQ(b->name, "Master.strings");
    std::vector<std::string> paths;
    for (auto& s : b->strings) {
        paths.push_back(s.path);
        // An event's id is taken from its full path, but a bank's from the bare name: "bank:/Sfx"
        // is listed with the id of "Sfx", the same id the bank itself carries.
        EXPECT_EQ(s.id, s.kind == bank::StringKind::Bank ? bank::Id("Sfx") : bank::Id(s.path));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"bank:/Sfx", "event:/A", "event:/B"}));
    EXPECT_EQ(c.inputs, (std::vector<std::string>{"Assets/BundleResources/SonixResources/Sfx.bank"}));
}

TEST_F(BankBuild, ErrorsNameTheFileAndTheField) {
    // Written but not compiled: the case that lists a bank twice needs a readable description
    // here, so that it gets as far as the duplicate check.
    tmp.Write("src/Assets/BundleResources/SonixResources/Other.bank",
              std::string_view(R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"]}}})"));
    struct Case {
        const char* json;
        const char* error;
    };
    // Fields are given as JSON pointers, where a slash inside a key is written "~1": "event:/A"
    // becomes "event:~1A". In the syntax error, column 58 is the closing brace right after the
    // trailing comma.
    const Case cases[] = {
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"], "volume": "loud"}}})",
         "SonixResources/Bad.bank: /events/event:~1A/volume: must be a number"},
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"],}}})",
         "SonixResources/Bad.bank: parse error at line 1, column 58: syntax error while parsing object key"},
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/missing.wav"]}}})",
         "SonixResources/Bad.bank: /events/event:~1A/clips/0: cannot read the clip Assets/Sound/missing.wav"},
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/broken.wav"]}}})",
         "SonixResources/Bad.bank: /events/event:~1A/clips/0: the clip Assets/Sound/broken.wav does not decode"},
        {R"({"events": {"event:/A": {"clips": []}}})", "/events/event:~1A/clips: an event needs a non-empty \"clips\" array"},
        {R"({"events": {"Music/A": {"clips": ["Assets/Sound/a.wav"]}}})", "/events/Music~1A: an event path starts with \"event:/\""},
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"], "mode": "shuffle"}}})", "/events/event:~1A/mode: must be"},
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav", "Assets/Sound/stereo.wav"], "mode": "sequence"}}})",
         "/events/event:~1A/clips/1: the clips of a sequence must share channels and sample rate"},
        {R"({"events": {"event:/A": {"clips": [{"clip": "Assets/Sound/a.wav", "volume": 2}], "mode": "sequence"}}})",
         "/events/event:~1A/clips/0/volume: unknown key \"volume\""},
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"], "distance": [5, 1]}}})",
         "/events/event:~1A/distance: must be [min, max] with 0 < min <= max"},
        {R"({"events": {"event:/A": {"clips": ["Assets/Sound/a.wav"], "automation": [{"parameter": "X", "target": "volume", "points": [[0, 1]]}]}}})",
         "/events/event:~1A/automation/0/parameter: no parameter \"X\" in this bank"},
        {R"({"parameters": {"X": {}}, "events": {"event:/A": {"clips": ["Assets/Sound/a.wav"], "automation": [{"parameter": "X", "target": "volume", "points": [[1, 1], [0, 1]]}]}}})",
         "/events/event:~1A/automation/0/points/1: values must increase from point to point"},
        {R"({"parameters": {"X": {"labels": ["a", "a"]}}, "events": {}})", "/parameters/X/labels/1: the label \"a\" is given twice"},
        {R"({"parameters": {"X": {"min": 2, "max": 1}}, "events": {}})", "/parameters/X/max: must not be below min"},
        {R"({"parameters": {"X": {"labels": ["a"], "default": "b"}}, "events": {}})", "/parameters/X/default: no label \"b\""},
        {R"({"events": {}, "extra": 1})", "SonixResources/Bad.bank: /extra: unknown key \"extra\""},
        {R"({"parameters": {}})", "/events: a bank needs an \"events\" object"},
        {R"([1, 2])", "/: a bank description must be a JSON object"},
        {R"({"strings": ["SonixResources/None.bank"]})", "/strings/0: cannot read Assets/BundleResources/SonixResources/None.bank"},
        {R"({"strings": ["SonixResources/Other.bank", "SonixResources/Other.bank"]})", "/strings/1: bank:/Other is listed twice"},
        {R"({"strings": ["Sound/a.wav"]})", "/strings/0: must be the path of a bank description (.bank)"},
    };
    for (const auto& c : cases) {
        const std::string e = ErrorOf(c.json);
        // A substring match, so a row may leave out the file name or the tail of a message. The
        // JSON is printed because the rows have no names.
        EXPECT_NE(e.find(c.error), std::string::npos) << c.json << "\n  gave: " << e;
    }
}

// A broken description stops the whole build: no bundle is written at all.
TEST_F(BankBuild, KeelBundleWritesNothingWhenABankFails) {
    // A harmless file that belongs to a different bundle than the broken bank. Its bundle must be
    // missing too, which shows that one failure holds back the others.
    tmp.Write("src/Assets/BundleResources/Data/items.txt", std::string_view("a\nb\n"));
    tmp.Write("src/Assets/BundleResources/SonixResources/Master.bank",
              std::string_view(R"({"events": {"event:/A": {"clips": ["Assets/Sound/broken.wav"]}}})"));
    BuildOptions opts;
    opts.sourceRoot = tmp.path() / "src";
    opts.outputDir = tmp.path() / "out";
    opts.platformBundleName = "Linux";
    // The first path segment names the bundle: "Data/items.txt" goes into "Data" and
    // "SonixResources/Master.bank" into "SonixResources".
    opts.bundleNameOf = [](const std::string& p) { return p.substr(0, p.find('/')); };
    opts.bundleOffsetOf = [](const std::string&) { return 0; };
    const BuildResult r = BundleBuilder().Build(opts);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("SonixResources/Master.bank: /events/event:~1A/clips/0: the clip"), std::string::npos)
        << r.errors[0];
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "Data"));
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "Linux"));
}

// ---------------------------------------------------------------- the format

bank::Bank SmallBank(const Bytes& clip) {
    // A minimal valid bank in which each kind of reference occurs once: the layer names clip 0 and
    // its automation names parameter 0. Tests break one of them at a time.
    bank::Bank b;
    b.name = "Small";
    // Decode compares the id with the name and refuses a mismatch, so both must come from the same
    // string.
    b.id = bank::Id("Small");
    b.parameters.push_back({"P", 0, 2, 1, 0.5f, {"x", "y", "z"}});
    b.clips.push_back({bank::Encoding::Wav, 1, 48000, 100, clip});
    bank::Event e;
    e.id = bank::Id("event:/E");
    e.layers.push_back({0, 0.5f, {{0, bank::Target::Volume, {{0, 1}, {2, 0}}}}});
    b.events.push_back(e);
    return b;
}

TEST(BankFormat, RoundTripsAndRefusesWhatIsNotAWholeBank) {
    // 100 frames at 48000 per second, in step with the frame count and rate that SmallBank
    // declares for the clip.
    const Bytes clip = ToneWav(440, 100.0 / 48000);
    const Bytes good = bank::Encode(SmallBank(clip));
    auto back = bank::Decode(good);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parameters[0].labels.size(), 3u);
    EXPECT_EQ(Bytes(back->clips[0].data.begin(), back->clips[0].data.end()), clip);
    // The curve falls from (0, 1) to (2, 0), so the value at 1 is halfway, 0.5.
    EXPECT_FLOAT_EQ(back->events[0].layers[0].automation[0].Evaluate(1), 0.5f);

    // Works on a copy, so each case differs from the good bank in just one byte.
    auto patched = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // These three are damaged before encoding, so their checksum fits the body and the refusal has
    // to come from the check of the contents. With one clip and one parameter, index 0 is the only
    // valid one.
    bank::Bank badRef = SmallBank(clip);
    badRef.events[0].layers[0].clip = 3;
    bank::Bank badParam = SmallBank(clip);
    badParam.events[0].layers[0].automation[0].parameter = 1;
    bank::Bank badName = SmallBank(clip);
    badName.id = 7;
    Bytes longer = good;
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // The XOR guarantees that the flipped byte really changes. Bytes 4 and 6 are in the header,
    // which the checksum does not cover, so version and type are reported by their own checks.
    const Case cases[] = {
        {"empty", {}, "not a bank"},
        {"a text file", ToBytes("hello, this is not a bank at all"), "not a bank"},
        {"a header cut short", Bytes(good.begin(), good.begin() + 10), "truncated bank: the header is cut short"},
        {"a body cut short", Bytes(good.begin(), good.end() - 5), "truncated bank: "},
        {"bytes after the end", longer, "bytes after its end"},
        {"a flipped byte", patched(good.size() - 3, static_cast<std::uint8_t>(good[good.size() - 3] ^ 0x40)), "damaged"},
        {"another version", patched(4, 9), "unsupported bank version 9"},
        {"another type", patched(6, 7), "unknown bank type 7"},
        {"a layer naming a missing clip", bank::Encode(badRef), "names clip 3 of 1"},
        {"an automation naming a missing parameter", bank::Encode(badParam), "names parameter 1 of 1"},
        {"an id that is not its name's", bank::Encode(badName), "the bank id does not match its name"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that the reason from one case cannot satisfy the next.
        std::string why;
        EXPECT_FALSE(bank::Decode(c.bytes, &why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

// Damage that keeps the checksum right still never gets past the reader: whatever it accepts
// has every reference in range.
TEST(BankFormat, ReadsDamagedBanksWithoutTrustingThem) {
    const Bytes clip = ToneWav(440, 100.0 / 48000);
    const Bytes good = bank::Encode(SmallBank(clip));
    // A fixed seed and the generator's raw output give the same damage on every run, so a failing
    // round can be repeated.
    std::mt19937 rng(11);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Overwrites one to four bytes of the body and leaves the header alone. A position may be
        // hit twice or receive its old value, so some rounds stay close to the good bank.
        for (int i = 0; i < flips; ++i)
            b[bank::kHeaderSize + rng() % (b.size() - bank::kHeaderSize)] = static_cast<std::uint8_t>(rng());
        // Every third round also cuts the body to a random length, from nothing up to one byte
        // less than before.
        if (round % 3 == 0) b.resize(bank::kHeaderSize + rng() % (b.size() - bank::kHeaderSize));
        // Length and checksum are recomputed after the cut and stored low byte first at offsets 16
        // and 20. Otherwise Decode would stop at those two checks and the parsing behind them
        // would go untested.
        const std::uint32_t body = static_cast<std::uint32_t>(b.size() - bank::kHeaderSize);
        for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<std::uint8_t>(body >> (8 * k));
        const std::uint32_t crc = bundle_format::Crc32(ByteSpan(b).subspan(bank::kHeaderSize));
        for (int k = 0; k < 4; ++k) b[20 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
        auto d = bank::Decode(b);
        // Refusing is a correct answer for damaged data; only a bank that was accepted has to
        // prove its indices.
        if (!d) continue;
        ++accepted;
        for (const auto& e : d->events)
            for (const auto& l : e.layers) {
                ASSERT_LT(l.clip, d->clips.size());
                for (const auto& a : l.automation) ASSERT_LT(a.parameter, d->parameters.size());
            }
    }
    // At least one round must be refused, otherwise the damage was not noticed at all.
    EXPECT_LT(accepted, 3000);
}

}  // namespace
}  // namespace keel
