// The look for a sound system before the default device is searched for: every sign of one that
// OpenAL Soft's back ends could use leaves the search to OpenAL Soft; a machine without any is
// answered at once, with the search's own outcome.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <filesystem>
#include <functional>

#include "support/TestSupport.h"
#include "platform/Engine.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/SoundSystem.h"

namespace keel {
namespace {

namespace fs = std::filesystem;

// What Debian ships in /etc/openal/alsoft.conf, comments left out: rendering settings only.
constexpr const char* kStockOpenAlConfig =
    "[general]\n#drivers =\n[decoder]\nhq-mode = false\ndistance-comp = true\nnfc = true\nnfc-ref-delay =\n"
    "[reverb]\n[pulse]\n#spawn-server = true\n[alsa]\n[oss]\n[jack]\n[wave]\n#file =\n";

// Each case plants one sign, or a near miss, in an otherwise empty root and asks
// MayHaveSoundOutput for its verdict. The machine running the test doesn't matter, because root,
// user id and environment all come from the view.
TEST(SoundSystem, EverySignOfSoundLeavesTheSearchToOpenAlSoft) {
    // `what` names the case in a failure message, `sound` is the expected answer, and `make` sets
    // up the files or variables.
    struct Case {
        const char* what;
        bool sound;
        std::function<void(const test::TempDir&, SoundSystemView&)> make;
    };
    // Writes a file below the temporary root. The returned function runs after this call has
    // ended, so it captures path and text by value. Sockets and devices are stood in for by
    // ordinary files, mostly empty, so their presence alone has to count.
    auto file = [](const char* path, std::string text = "") {
        return [=](const test::TempDir& t, SoundSystemView&) { t.Write(path, text); };
    };
    // Sets the variable in the view, not in the environment of the test process.
    auto var = [](const char* name, const char* value) {
        return [=](const test::TempDir&, SoundSystemView& v) { v.env[name] = value; };
    };
    // The first five cases must answer no: a folder without its socket, and settings that are
    // commented out, empty or only about rendering, do not count as signs. The rest must answer
    // yes, including "drivers = null", since a chosen back end is left to OpenAL Soft whichever it
    // is.
    const Case cases[] = {
        {"nothing", false, [](const test::TempDir&, SoundSystemView&) {}},
        {"a PulseAudio runtime directory without its socket", false, file("tmp/pulse-x1/.keep")},
        {"Debian's own OpenAL Soft configuration", false, file("etc/openal/alsoft.conf", kStockOpenAlConfig)},
        {"rendering settings in the user's configuration", false,
         file("home/u/.config/alsoft.conf", "frequency = 44100\n[decoder]\nhq-mode = true\n")},
        {"a PulseAudio client configuration without a server", false,
         file("etc/pulse/client.conf", "; default-server =\nautospawn = no\ndefault-server =\n")},
        {"ALSA hardware", true, file("dev/snd/controlC0")},
        {"an OSS device", true, file("dev/dsp")},
        {"PulseAudio's socket in the user's runtime directory", true, file("run/user/1000/pulse/native")},
        {"PipeWire's socket in XDG_RUNTIME_DIR", true,
         [](const test::TempDir& t, SoundSystemView& v) {
             // The variable holds a path as the machine would see it, "/xdg", while the file is
             // written below the temporary root; the view has to join the two.
             t.Write("xdg/pipewire-0", "");
             v.env["XDG_RUNTIME_DIR"] = "/xdg";
         }},
        {"PulseAudio's socket behind the machine's runtime link", true, file("home/u/.config/pulse/m-runtime/native")},
        {"an old JACK server's directory", true, file("tmp/jack-1000/default/jack_0")},
        {"the system-wide PulseAudio", true, file("run/pulse/native")},
        {"a JACK server", true, file("dev/shm/jack_default_0_0")},
        {"sndiod", true, file("tmp/sndio/sock0")},
        {"a PulseAudio server that starts on demand", true, file("usr/bin/pulseaudio")},
        {"a PulseAudio server named in the client configuration", true,
         file("etc/pulse/client.conf", "default-server = tcp:sound.example\n")},
        {"a PulseAudio server named in a drop-in", true,
         file("etc/pulse/client.conf.d/50-net.conf", "default-server = tcp:sound.example\n")},
        {"the system's ALSA configuration", true, file("etc/asound.conf")},
        {"the user's ALSA configuration", true, file("home/u/.asoundrc")},
        {"an ALSA plug-in configuration", true, file("usr/share/alsa/alsa.conf.d/50-pulseaudio.conf")},
        {"OpenAL Soft's back ends chosen", true,
         file("etc/openal/alsoft.conf", std::string(kStockOpenAlConfig) + "[general]\ndrivers = null\n")},
        {"OpenAL Soft's back ends chosen before any section", true, file("etc/xdg/alsoft.conf", "drivers=wave\n")},
        {"OpenAL Soft's WAV writer", true, file("home/u/.alsoftrc", "[wave]\nfile = /tmp/out.wav # all of it\n")},
        {"a back end's setting", true, file("home/u/.config/alsoft.conf", "[pulse]\nspawn-server = true\n")},
        {"a PulseAudio server in the environment", true, var("PULSE_SERVER", "tcp:sound.example")},
        {"a desktop session", true, var("WAYLAND_DISPLAY", "wayland-0")},
        {"OpenAL Soft's back ends in the environment", true, var("ALSOFT_DRIVERS", "oss")},
        {"a configuration file of OpenAL Soft's in the environment", true, var("ALSOFT_CONF", "/elsewhere.conf")},
    };
    for (const Case& c : cases) {
        // A new directory and view for each case keep one case's sign from answering for the next.
        const test::TempDir root;
        SoundSystemView v;
        v.root = root.str();
        // The id and the variables below must match the planted paths: run/user/1000 for the user
        // id, home/u for HOME, and usr/bin/pulseaudio for a folder in PATH.
        v.uid = 1000;
        v.env = {{"HOME", "/home/u"}, {"PATH", "/usr/local/bin:/usr/bin"}};
        c.make(root, v);
        EXPECT_EQ(MayHaveSoundOutput(v), c.sound) << c.what;
    }
}

// On this machine: the quick opening ends as the full search does, and where there is nothing to
// find, without loading OpenAL Soft.
class SoundSystemOpening : public test::EngineTest {};

// Opens the device twice, first with the quick look and then with the full search on a new engine,
// and expects the same result and reason. It holds on machines with and without sound, since the
// outcome itself is fixed only where no sign is found.
TEST_F(SoundSystemOpening, TheQuickOpeningEndsAsTheSearchDoes) {
    // RTLD_NOLOAD finds the library only if the process already has it and never loads it. This is
    // noted first because an earlier test may have loaded it, and the check further down would
    // then prove nothing.
    const bool loadedBefore = dlopen("libopenal.so.1", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
    const bool mayHave = MayHaveSoundOutput(SoundSystemView::Current());
    std::string why;
    const bool quickOpened = engine->service<Mixer>().Open(AudioOutput::Parse("device"), DeviceOpening::StartIfAnyOutput(), &why);
    if (!mayHave) {
        EXPECT_FALSE(quickOpened);
        // The quick answer must give the same words as a failed search, so that callers can't tell
        // the two apart.
        EXPECT_EQ(why, "no audio output device could be opened");
        if (!loadedBefore) {
            // This must come before the full search below, which may load the library itself.
            EXPECT_EQ(dlopen("libopenal.so.1", RTLD_LAZY | RTLD_NOLOAD), nullptr);
        }
    }
    // A new engine brings a mixer that the first opening has not touched.
    MakeEngine();
    std::string searched;
    EXPECT_EQ(engine->service<Mixer>().Open(AudioOutput::Parse("device"), DeviceOpening::Start(), &searched), quickOpened);
    EXPECT_EQ(searched, why);
}

}  // namespace
}  // namespace keel
