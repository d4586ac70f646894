// keel run: the client on a game's packed files.
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "Command.h"
#include "core/GameHost.h"
#include "launcher/EntranceDefine.h"
#include "launcher/EntranceHost.h"
#include "net/devserver/DevServer.h"
#include "platform/Engine.h"
#include "platform/Error.h"
#include "platform/InputScript.h"
#include "platform/JavaBridge.h"
#include "platform/Log.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/Mixer.h"
#include "platform/physics/Camera.h"
#include "platform/render/Graphics.h"
#include "util/Util.h"
#include "util/ZipReader.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

// The recording Java side's answers that a game may carry among its packed files.
constexpr const char* kGameJavaAnswers = "JavaAnswers.json";

struct RunOptions {
    std::string game;
    std::string data;
    long frames = 0;
    double seconds = 0;
    double fps = 30;
    std::string script;
    std::string javaAnswers;
    std::string jvmClassPath;
    std::string platform = "linux";
    std::string publisherKey;
    std::string releaseHost, developHost;
    std::string server;
    std::string httpBase;
    double pushInterval = 2;
    bool noPacing = false;
    bool quiet = false;
    bool window = false;
    std::vector<std::string> captures;  // FRAME:FILE.png
    std::string audio;  // empty: the device when one opens, none otherwise
    bool keepRunning = false;
};

// --capture FRAME:FILE.png, by frame; FRAME counts the frames from 1.
std::multimap<long, std::string> ParseCaptures(const std::vector<std::string>& specs) {
    std::multimap<long, std::string> out;
    for (const std::string& s : specs) {
        const auto colon = s.find(':');
        long frame = 0;
        std::size_t used = 0;
        try {
            if (colon != std::string::npos) frame = std::stol(s.substr(0, colon), &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (colon == std::string::npos || used != colon || frame < 1 || colon + 1 == s.size())
            throw std::runtime_error("--capture wants FRAME:FILE.png with FRAME 1 or more, got " + s);
        out.emplace(frame, s.substr(colon + 1));
    }
    return out;
}

// The sound output, chosen before anything plays; a device output was started opening ahead.
void OpenAudio(Engine& engine, const std::string& choice, const AudioOutput& out, DeviceOpening ahead) {
    Mixer& mixer = engine.service<Mixer>();
    std::string why;
    if (choice.empty()) {
        // Without a device the game plays silently; the mixer tells which when it first needs it.
        mixer.OpenWhenNeeded(std::move(ahead));
        return;
    }
    if (!mixer.Open(out, std::move(ahead), &why)) throw std::runtime_error("--audio " + choice + ": " + why);
    Log::Info("audio: " + out.ToString());
}

std::string DefaultDataDir(const std::string& game) {
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.local/share";
    else
        base = "/tmp";
    std::string name = fs::path(game).lexically_normal().filename().string();
    if (name.empty()) name = "game";
    return base + "/keel/" + name;
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const char* Tag(LogType t) {
    switch (t) {
        case LogType::Error: return "error";
        case LogType::Exception: return "exception";
        case LogType::Assert: return "assert";
        case LogType::Warning: return "warning";
        case LogType::Log: return "info";
    }
    return "info";
}

// The descriptor set from the game's protocol package, for the development server; "" when the
// game has none (the server then echoes request bodies).
std::string ExtractProtocol(const std::string& game, const std::string& data) {
    const std::string package = game + "/Lua/clientNet.zip";
    if (!fs::is_regular_file(package)) return "";
    std::ifstream f(package, std::ios::binary);
    const Bytes raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const Bytes zip = Util::Strip(raw);
    // Our own reader: the archive library and its dependencies take longer to load than the
    // rest of a short run.
    OptBytes content;
    try {
        content = ReadZipEntry(zip, "gen/net/protocol.pb");
    } catch (const FormatError& e) {
        Log::Warning("the development server has no protocol: " + std::string(e.what()));
    }
    if (!content) return "";
    const std::string out = data + "/devserver-protocol.pb";
    // Usually the same descriptors as the last run's: rewriting them would flush a file to disk
    // on every start.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(out, ec);
    if (!ec && size == content->size()) {
        std::ifstream old(out, std::ios::binary);
        const Bytes previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (previous == *content) return out;
    }
    Util::WriteFile(out, *content);
    return out;
}

// The first line of an error, without the colon that announces the lines after it.
std::string FirstLine(const std::string& s) {
    std::string line = s.substr(0, s.find('\n'));
    while (!line.empty() && (line.back() == ':' || line.back() == ' ')) line.pop_back();
    return line;
}

int Run(const RunOptions& o) {
    if (!fs::is_directory(o.game)) {
        std::fprintf(stderr, "keel: the game directory %s does not exist\n", o.game.c_str());
        return 2;
    }
    // The device probe loads the system's sound libraries: it runs beside the rest of the start-up.
    const AudioOutput audioOut = o.audio.empty() ? AudioOutput{AudioOutput::Kind::Device, {}} : AudioOutput::Parse(o.audio);
    DeviceOpening audioAhead;
    // Asked for by name, the device is always searched for; by default not where nothing could play.
    if (audioOut.kind == AudioOutput::Kind::Device)
        audioAhead = o.audio.empty() ? DeviceOpening::StartIfAnyOutput() : DeviceOpening::Start();
    EngineConfig cfg;
    cfg.platform = o.platform == "android" ? PlatformKind::Android : PlatformKind::LinuxPlayer;
    cfg.packedFilesPath = fs::absolute(o.game).lexically_normal().string();
    cfg.persistentDataPath = o.data.empty() ? DefaultDataDir(o.game) : o.data;
    while (cfg.packedFilesPath.size() > 1 && cfg.packedFilesPath.back() == '/') cfg.packedFilesPath.pop_back();

    // The log is printed as it goes; stdout is line-buffered only when it is a terminal.
    LogSubscription printer([quiet = o.quiet](const std::string& m, const std::string& st, LogType t) {
        if (quiet && t == LogType::Log) return;
        std::string line = std::string("[") + Tag(t) + "] " + m + "\n";
        if (!st.empty()) line += st + (st.back() == '\n' ? "" : "\n");
        std::fwrite(line.data(), 1, line.size(), stdout);
    });

    Engine engine(cfg);
    OpenAudio(engine, o.audio, audioOut, std::move(audioAhead));
    Deployment& dep = Deployment::Current();
    // The game server: given, or the development server started here on free loopback ports.
    std::unique_ptr<DevServer> devServer;
    if (!o.server.empty()) {
        const auto colon = o.server.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("--server wants HOST:PORT, got " + o.server);
        dep.gameServerHost = o.server.substr(0, colon);
        dep.gameServerPort = std::stoi(o.server.substr(colon + 1));
        dep.httpBaseUrl = o.httpBase.empty() ? "http://" + dep.gameServerHost + ":3002" : o.httpBase;
    } else {
        DevServerOptions so;
        so.protocolPath = ExtractProtocol(cfg.packedFilesPath, cfg.persistentDataPath);
        so.pushInterval = o.pushInterval;
        so.protocolOnFirstUse = true;  // libprotobuf loads at the first reply, not at start
        devServer = std::make_unique<DevServer>(so);
        const DevServer::Ports ports = devServer->Start();
        dep.gameServerHost = "127.0.0.1";
        dep.gameServerPort = ports.game;
        dep.httpBaseUrl = "http://127.0.0.1:" + std::to_string(ports.http);
        Log::Info("development server on 127.0.0.1:" + std::to_string(ports.game) + ", HTTP on port " +
                  std::to_string(ports.http));
    }
    std::string keyFile = o.publisherKey;
    if (keyFile.empty() && fs::is_regular_file(cfg.packedFilesPath + "/publisher.pub"))
        keyFile = cfg.packedFilesPath + "/publisher.pub";
    if (!keyFile.empty()) dep.publisherPublicKey = ReadText(keyFile);
    if (!o.releaseHost.empty()) dep.releaseHost = o.releaseHost;
    if (!o.developHost.empty()) dep.developHost = o.developHost;
    // The Java side: a JVM on the given class path, or the recording stand-in answering from the
    // answers file (by default the game's own, when it has one). Without a JVM the game goes on
    // with the stand-in.
    JavaBridge& java = engine.service<JavaBridge>();
    if (!o.jvmClassPath.empty()) {
        try {
            java.StartJvm({o.jvmClassPath, {}, {}});
            Log::Info("Java side: a JVM with the class path " + o.jvmClassPath);
        } catch (const std::exception& e) {
            Log::Error(std::string("--jvm: ") + e.what() + " The Java side is the recording stand-in.");
        }
    }
    if (!java.usesJvm()) {
        std::string answers = o.javaAnswers;
        if (answers.empty() && fs::is_regular_file(cfg.packedFilesPath + "/" + kGameJavaAnswers))
            answers = cfg.packedFilesPath + "/" + kGameJavaAnswers;
        if (!answers.empty()) java.LoadAnswers(answers);
    } else if (!o.javaAnswers.empty()) {
        Log::Warning("--java is not used: the Java side is the JVM.");
    }
    if (!o.script.empty()) engine.service<InputScript>().Load(o.script);

    // Pictures: headless unless a window is asked for; drawn only for captures and the window.
    const auto captures = ParseCaptures(o.captures);
    Graphics& graphics = engine.service<Graphics>();
    if (o.window) graphics.SetBackend(GraphicsBackend::Window);

    // The first scene: the root object with the launcher, and the screen-capture object.
    auto root = engine.CreateObject("Root");
    root->AddComponent<EntranceHost>();
    engine.CreateObject("capture_screen");
    // The main camera, with the engine's own listener (the audio start-up puts the event audio
    // listener in its place).
    auto camera = engine.CreateObject("Main Camera");
    camera->SetTag("MainCamera");
    camera->transform().SetPosition({0, 0, -10});
    camera->AddComponent<Camera>();
    camera->AddComponent<AudioListener>();

    const float dt = static_cast<float>(1.0 / (o.fps > 0 ? o.fps : 30));
    const auto start = std::chrono::steady_clock::now();
    long frame = 0;
    int rc = 0;
    while (!engine.quitRequested()) {
        if (o.frames > 0 && frame >= o.frames) break;
        if (o.seconds > 0 && engine.time() >= o.seconds) break;
        engine.Tick(dt);
        ++frame;
        for (auto [it, end] = captures.equal_range(frame); it != end; ++it) {
            std::string why;
            if (graphics.SavePng(it->second, why))
                Log::Info("capture: frame " + std::to_string(frame) + " written to " + it->second + " (" +
                          std::to_string(graphics.width()) + " x " + std::to_string(graphics.height()) + ")");
            else
                Log::Error("capture: frame " + std::to_string(frame) + " not written to " + it->second + ": " + why);
        }
        if (o.window) graphics.Present();
        if (frame == 1 && !EntranceHost::StartupDone()) {
            std::fflush(stdout);
            const std::string& why = EntranceHost::StartupError();
            std::fprintf(stderr, "keel: start-up failed: %s\n", why.empty() ? "the launcher did not start" : why.c_str());
            rc = 1;
            break;
        }
        // The game did not enter (its "Init" failed, say): the error is logged already; nothing
        // would ever happen, so the run ends unless told to idle on.
        if (!o.keepRunning && !GameHost::EntryError().empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "keel: the game did not start: %s\n", FirstLine(GameHost::EntryError()).c_str());
            rc = 1;
            break;
        }
        if (!o.noPacing) {
            const auto due = start + std::chrono::duration<double>(frame * static_cast<double>(dt));
            std::this_thread::sleep_until(due);
        }
    }
    for (auto it = captures.upper_bound(frame); it != captures.end(); ++it)
        Log::Warning("capture: the run ended at frame " + std::to_string(frame) + ", before frame " +
                     std::to_string(it->first) + "; " + it->second + " not written");
    std::fflush(stdout);
    return rc;
}

void Setup(CLI::App& app) {
    auto o = std::make_shared<RunOptions>();
    auto* c = app.add_subcommand("run", "Run the client on a game's packed files");
    c->add_option("--game", o->game, "Directory of the game's packed files (\"the application\")")->required();
    c->add_option("--data", o->data, "Persistent data directory (default: $XDG_DATA_HOME/keel/<game>)");
    c->add_option("--frames", o->frames, "Stop after this many frames");
    c->add_option("--seconds", o->seconds, "Stop after this much game time");
    c->add_option("--fps", o->fps, "Frames per second (default 30)");
    c->add_option("--script", o->script, "Input script: pointer presses, keys, focus, pause, Java messages");
    c->add_option("--java", o->javaAnswers,
                  "JSON file with the answers of the recording Java side (default: the game's JavaAnswers.json)");
    c->add_option("--jvm", o->jvmClassPath, "Run the Java side in a JVM with this class path (jars and directories)");
    c->add_option("--platform", o->platform, "Platform to behave as: linux or android")->check(CLI::IsMember({"linux", "android"}));
    c->add_option("--publisher-key", o->publisherKey, "Publisher public key (PEM) for downloaded code");
    c->add_option("--release-host", o->releaseHost, "Host address of the \"release\" server entry");
    c->add_option("--develop-host", o->developHost, "Host address of the \"develop\" server entry");
    c->add_option("--server", o->server, "Game server HOST:PORT (default: a development server started in process)");
    c->add_option("--http-base", o->httpBase, "Base address of the HTTP endpoints, with --server");
    c->add_option("--push-interval", o->pushInterval, "Seconds between pushes of the in-process server (default 2)");
    c->add_option("--audio", o->audio, "Sound output: device, wav:FILE or none (default: device when one opens, none otherwise)");
    c->add_flag("--no-pacing", o->noPacing, "Do not wait for the wall clock between frames");
    c->add_flag("--quiet", o->quiet, "Print warnings and errors only");
    c->add_flag("--window", o->window, "Draw every frame into a window (SDL2; needs a display)");
    c->add_option("--capture", o->captures, "FRAME:FILE.png: write the picture of frame FRAME to a PNG (repeatable)");
    c->add_flag("--keep-running", o->keepRunning, "Keep running frames when the game does not start");
    c->callback([o] {
        try {
            SetExitCode(Run(*o));
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "keel: %s\n", e.what());
            SetExitCode(1);
        }
    });
}

}  // namespace
KEEL_NAMED_COMMAND("run", Setup)
}  // namespace keel::app
