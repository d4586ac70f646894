#include "platform/audio/SoundSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

namespace keel {

namespace {

namespace fs = std::filesystem;

// Any of these set says where a sound server or an output is, or that there is a desktop
// session (whose sound server may be announced on the display): OpenAL Soft decides.
constexpr const char* kSoundVariables[] = {"PULSE_SERVER",    "PULSE_CLIENTCONFIG", "PIPEWIRE_REMOTE",
                                           "JACK_DEFAULT_SERVER", "AUDIODEVICE",   "ALSOFT_DRIVERS",
                                           "ALSOFT_CONF",     "ALSA_CONFIG_PATH",   "DISPLAY",
                                           "WAYLAND_DISPLAY"};
// Where the places looked at are.
constexpr const char* kPlaceVariables[] = {"XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "HOME",
                                           "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",    "PATH"};

std::string Var(const SoundSystemView& v, const char* name) {
    const auto it = v.env.find(name);
    return it == v.env.end() ? std::string() : it->second;
}

// A path of the machine, under the view's root.
fs::path At(const SoundSystemView& v, const std::string& path) {
    if (v.root.empty() || v.root == "/") return path;
    return fs::path(v.root) / fs::path(path).relative_path();
}

// The non-empty parts of a colon-separated list.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    for (std::size_t b = 0; b <= list.size();) {
        const std::size_t e = std::min(list.find(':', b), list.size());
        if (e > b) out.push_back(list.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Whether an entry of the directory satisfies `match` (false when it cannot be read).
bool AnyEntry(const fs::path& dir, const std::function<bool(const std::string&)>& match) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (match(it->path().filename().string())) return true;
    return false;
}

bool NonEmptyDirectory(const fs::path& dir) {
    return AnyEntry(dir, [](const std::string&) { return true; });
}

std::string_view Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Calls `entry(section, key, value)` for every "key = value" line of an INI-style file with a
// value, sections and keys lower-cased; true as soon as `entry` is.
bool AnySetting(const fs::path& file, const std::function<bool(const std::string&, const std::string&)>& entry) {
    std::ifstream in(file);
    std::string line, section;
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    };
    while (std::getline(in, line)) {
        std::string_view l = Trim(line);
        if (l.empty() || l[0] == '#' || l[0] == ';') continue;
        if (l[0] == '[') {
            section = lower(Trim(l.substr(1, l.find(']') - 1)));
            continue;
        }
        const auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = Trim(l.substr(eq + 1));
        value = Trim(value.substr(0, value.find('#')));
        if (!value.empty() && entry(section, lower(Trim(l.substr(0, eq))))) return true;
    }
    return false;
}

// An OpenAL Soft configuration that chooses back ends, or sets anything of one (an output file,
// a device, a server to start); its rendering settings ([general], [decoder], [reverb]) do not.
bool OpenAlConfigured(const fs::path& file) {
    return AnySetting(file, [](const std::string& section, const std::string& key) {
        if (section.empty() || section == "general") return key == "drivers";
        return section != "decoder" && section != "reverb";
    });
}

bool PulseServerNamed(const fs::path& file) {
    return AnySetting(file, [](const std::string&, const std::string& key) { return key == "default-server"; });
}

bool PulseServerNamedIn(const fs::path& confFile) {
    if (PulseServerNamed(confFile)) return true;
    fs::path dir = confFile;
    dir += ".d";
    return AnyEntry(dir, [&](const std::string& name) { return name.ends_with(".conf") && PulseServerNamed(dir / name); });
}

// A runtime directory that holds a sound server's socket.
bool ServerSocketIn(const fs::path& dir) {
    if (Exists(dir / "pulse" / "native")) return true;
    return AnyEntry(dir, [](const std::string& name) { return name.starts_with("pipewire-") || name.starts_with("jack"); });
}

}  // namespace

SoundSystemView SoundSystemView::Current() {
    SoundSystemView v;
    auto take = [&](const char* name) {
        if (const char* value = std::getenv(name); value && *value) v.env[name] = value;
    };
    for (const char* name : kSoundVariables) take(name);
    for (const char* name : kPlaceVariables) take(name);
    v.uid = static_cast<unsigned>(getuid());
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) v.programDir = self.parent_path().string();
    return v;
}

bool MayHaveSoundOutput(const SoundSystemView& v) {
    for (const char* name : kSoundVariables)
        if (!Var(v, name).empty()) return true;

    // Sound hardware: ALSA, OSS and the raw devices sndio and PortAudio use.
    for (const char* device : {"/dev/snd", "/dev/dsp", "/dev/audio", "/dev/sound"})
        if (Exists(At(v, device))) return true;

    // A sound server's socket: PulseAudio (also PipeWire's stand-in for it), PipeWire, JACK, sndiod.
    const std::string home = Var(v, "HOME");
    const std::string configHome = !Var(v, "XDG_CONFIG_HOME").empty() ? Var(v, "XDG_CONFIG_HOME")
                                   : !home.empty()                   ? home + "/.config"
                                                                     : std::string();
    for (const std::string& dir : {Var(v, "XDG_RUNTIME_DIR"), "/run/user/" + std::to_string(v.uid)})
        if (!dir.empty() && ServerSocketIn(At(v, dir))) return true;
    if (!Var(v, "PULSE_RUNTIME_PATH").empty() && Exists(At(v, Var(v, "PULSE_RUNTIME_PATH")) / "native")) return true;
    if (Exists(At(v, "/run/pulse/native")) || Exists(At(v, "/var/run/pulse/native"))) return true;
    for (const std::string& dir : {configHome.empty() ? std::string() : configHome + "/pulse",
                                   home.empty() ? std::string() : home + "/.pulse"}) {
        if (dir.empty()) continue;
        // The runtime directory when there is no XDG one: a link to it, named for the machine.
        const fs::path d = At(v, dir);
        if (AnyEntry(d, [&](const std::string& name) { return name.ends_with("-runtime") && Exists(d / name / "native"); }))
            return true;
    }
    // (Named paths, not a listing: /tmp may hold thousands of entries.)
    for (const std::string& dir : {std::string("/tmp/sndio"), std::string("/tmp/aucat"), "/tmp/jack-" + std::to_string(v.uid)})
        if (Exists(At(v, dir))) return true;
    if (AnyEntry(At(v, "/dev/shm"), [](const std::string& name) { return name.find("jack") != std::string::npos; }))
        return true;

    // A sound server that PulseAudio's client starts on demand, or one named in its configuration.
    const std::string path = Var(v, "PATH").empty() ? "/usr/local/bin:/usr/bin:/bin" : Var(v, "PATH");
    for (const std::string& dir : Split(path))
        if (Exists(At(v, dir) / "pulseaudio")) return true;
    if (PulseServerNamedIn(At(v, "/etc/pulse/client.conf"))) return true;
    if (!configHome.empty() && PulseServerNamedIn(At(v, configHome + "/pulse/client.conf"))) return true;

    // Configurations that can make an output of their own: ALSA's (any) and OpenAL Soft's.
    if (Exists(At(v, "/etc/asound.conf"))) return true;
    if (!home.empty() && Exists(At(v, home + "/.asoundrc"))) return true;
    if (!configHome.empty() && Exists(At(v, configHome + "/alsa/asoundrc"))) return true;
    if (NonEmptyDirectory(At(v, "/etc/alsa/conf.d")) || NonEmptyDirectory(At(v, "/usr/share/alsa/alsa.conf.d")))
        return true;
    std::vector<fs::path> alsoft = {At(v, "/etc/openal/alsoft.conf")};
    const std::string dirs = Var(v, "XDG_CONFIG_DIRS").empty() ? "/etc/xdg" : Var(v, "XDG_CONFIG_DIRS");
    for (const std::string& dir : Split(dirs)) alsoft.push_back(At(v, dir) / "alsoft.conf");
    if (!home.empty()) alsoft.push_back(At(v, home + "/.alsoftrc"));
    if (!configHome.empty()) alsoft.push_back(At(v, configHome + "/alsoft.conf"));
    if (!v.programDir.empty()) alsoft.push_back(At(v, v.programDir) / "alsoft.conf");
    for (const fs::path& f : alsoft)
        if (OpenAlConfigured(f)) return true;
    return false;
}

}  // namespace keel
