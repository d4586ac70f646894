/*
 * Turns a text of timed events into engine calls made frame by frame. Load reads a file and hands
 * it to LoadText, which parses each line through LineReader into a local list and adds that list
 * to events_ only when the whole text is good. The pump registered in the constructor then scans
 * events_ in order, applies what is due, flushes injected pointer and key events once, and drops
 * what it applied. Frames and times are made absolute at load, so scripts loaded at different
 * moments can wait in events_ side by side.
 */
#include "platform/InputScript.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/JavaBridge.h"

namespace keel {

namespace {

// Game time accumulates single-precision frame deltas; a key of 1.0 must fire after 30 frames
// of 1/30 s even when the sum lands a hair below.
constexpr double kTimeSlack = 1e-6;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits one line into tokens; remembers where each token starts so the message argument can
// be taken verbatim from the rest of the line.
class LineReader {
public:
    LineReader(std::string_view line, const std::string& where) : line_(line), where_(where) {}

    bool AtEnd() {
        SkipBlanks();
        return pos_ >= line_.size();
    }

    // Takes the next token or fails with what is missing; what only serves the message. A quoted
    // token ends at its closing quote, so a blank after it is not required.
    std::string Next(const char* what) {
        SkipBlanks();
        if (pos_ >= line_.size()) Fail(std::string("missing ") + what);
        if (line_[pos_] == '"') return Quoted();
        const std::size_t start = pos_;
        while (pos_ < line_.size() && !IsBlank(line_[pos_])) ++pos_;
        return std::string(line_.substr(start, pos_ - start));
    }

    // The rest of the line after one run of blanks: verbatim, or one JSON string literal.
    std::string Rest() {
        SkipBlanks();
        if (pos_ >= line_.size()) return {};
        if (line_[pos_] == '"') {
            std::string s = Quoted();
            if (!AtEnd()) Fail("unexpected text after the quoted argument");
            return s;
        }
        std::string s(line_.substr(pos_));
        pos_ = line_.size();
        return s;
    }

    [[noreturn]] void Fail(const std::string& reason) const { throw ArgumentError(where_ + ": " + reason); }

private:
    void SkipBlanks() {
        while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
    }

    std::string Quoted() {
        const std::size_t start = pos_;
        // A backslash skips the character after it, so an escaped quote does not end the literal.
        // A backslash at the very end steps i past the line, which the >= test below reports as
        // unterminated.
        std::size_t i = pos_ + 1;
        while (i < line_.size() && line_[i] != '"') i += line_[i] == '\\' ? 2 : 1;
        if (i >= line_.size()) Fail("unterminated quoted string");
        pos_ = i + 1;
        try {
            // The JSON parser decodes the escapes and rejects what JSON does not allow, such as a
            // raw tab between the quotes.
            auto j = nlohmann::json::parse(line_.substr(start, pos_ - start));
            return j.get<std::string>();
        } catch (const nlohmann::json::exception&) {
            Fail("bad quoted string " + std::string(line_.substr(start, pos_ - start)));
        }
    }

    std::string_view line_;
    // Held by reference: the string given to the constructor must outlive the reader. LoadText
    // keeps it in a local of the same loop pass.
    const std::string& where_;
    std::size_t pos_ = 0;
};

// Converts the whole of s or returns nothing. from_chars takes no leading blank or plus sign and
// ignores the locale; p != end rejects leftovers, as in "12x", and a minus sign fails for unsigned
// types.
template <class T>
std::optional<T> ParseNumber(const std::string& s) {
    T v{};
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    // from_chars accepts "inf" and "nan" for floating-point types, and neither is usable as a
    // coordinate or a time.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(v)) return std::nullopt;
    return v;
}

float Coordinate(LineReader& r, const char* what) {
    const std::string s = r.Next(what);
    auto v = ParseNumber<float>(s);
    if (!v) r.Fail(std::string("bad ") + what + " \"" + s + "\": expected a number");
    return *v;
}

bool Flag(LineReader& r) {
    const std::string s = r.Next("true or false");
    if (s == "true") return true;
    if (s == "false") return false;
    r.Fail("expected true or false, got \"" + s + "\"");
}

int Button(LineReader& r) {
    const std::string s = r.Next("button");
    auto v = ParseNumber<int>(s);
    if (!v || *v < 0 || *v >= Input::kButtonCount)
        r.Fail("bad button \"" + s + "\": expected 0 to " + std::to_string(Input::kButtonCount - 1));
    return *v;
}

}  // namespace

InputScript::InputScript(Engine& engine) : engine_(engine) {
    // The pump captures this, so the destructor has to remove it before the object goes away.
    pump_ = engine_.AddFramePump([this] { Pump(); });
}

InputScript::~InputScript() { engine_.RemoveFramePump(pump_); }

void InputScript::Load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw IoError("Cannot read input script " + path + ".");
    std::stringstream ss;
    // An empty file sets the fail state on ss only, so it loads as a script without events.
    ss << f.rdbuf();
    if (f.bad()) throw IoError("Cannot read input script " + path + ".");
    LoadText(ss.str(), path);
}

void InputScript::LoadText(std::string_view text, std::string_view sourceName) {
    // Both origins are read once, so every line of the text counts from the same moment.
    const std::uint64_t frame0 = engine_.frameCount();
    const double time0 = engine_.time();
    std::vector<Event> parsed;
    std::size_t lineNo = 0;
    std::size_t start = 0;
    // With <=, a text ending in a newline gives one last empty line, which is skipped like any
    // blank one.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::string where = std::string(sourceName) + ":" + std::to_string(lineNo);
        LineReader r(line, where);
        if (r.AtEnd()) continue;
        {
            // AtEnd returned false, so a non-blank character exists and line[i] below is in range.
            std::size_t i = 0;
            while (i < line.size() && IsBlank(line[i])) ++i;
            if (line[i] == '#') continue;
        }

        Event e;
        e.where = where;
        const std::string when = r.Next("frame or time");
        if (when == "frame") {
            const std::string s = r.Next("frame number");
            auto n = ParseNumber<std::uint64_t>(s);
            if (!n || *n < 1) r.Fail("bad frame number \"" + s + "\": expected a whole number of at least 1");
            e.byFrame = true;
            // Loaded in frame 10, "frame 2" becomes absolute frame 12.
            e.frame = frame0 + *n;
        } else if (when == "time") {
            const std::string s = r.Next("time");
            auto t = ParseNumber<double>(s);
            if (!t || *t < 0) r.Fail("bad time \"" + s + "\": expected seconds, 0 or more");
            e.byFrame = false;
            e.frame = frame0 + 1;  // never in the frame that loaded the script
            e.time = time0 + *t;
        } else {
            r.Fail("a line must start with \"frame N\" or \"time T\", not \"" + when + "\"");
        }

        const std::string ev = r.Next("event");
        using K = Event::Kind;
        if (ev == "press" || ev == "release") {
            e.kind = ev == "press" ? K::Press : K::Release;
            e.button = Button(r);
            e.pos.x = Coordinate(r, "x");
            e.pos.y = Coordinate(r, "y");
        } else if (ev == "move") {
            e.kind = K::Move;
            e.pos.x = Coordinate(r, "x");
            e.pos.y = Coordinate(r, "y");
        } else if (ev == "keydown" || ev == "keyup") {
            e.kind = ev == "keydown" ? K::KeyDown : K::KeyUp;
            const std::string name = r.Next("key name");
            auto k = KeyCodeFromName(name);
            if (!k) r.Fail("unknown key \"" + name + "\"");
            e.key = *k;
        } else if (ev == "focus" || ev == "pause") {
            e.kind = ev == "focus" ? K::Focus : K::Pause;
            e.flag = Flag(r);
        } else if (ev == "message") {
            e.kind = K::Message;
            e.object = r.Next("object name");
            e.method = r.Next("method name");
            // A token can be empty only when written as an empty quoted string.
            if (e.object.empty()) r.Fail("empty object name");
            if (e.method.empty()) r.Fail("empty method name");
            e.arg = r.Rest();
        } else if (ev == "quit") {
            e.kind = K::Quit;
        } else {
            r.Fail("unknown event \"" + ev + "\"");
        }
        // For a message, Rest has already used up the line or failed.
        if (e.kind != K::Message && !r.AtEnd()) r.Fail("unexpected text after the " + ev + " event");
        parsed.push_back(std::move(e));
    }
    // Reached only when no line failed, so a bad text leaves earlier events as they were. New
    // events go behind those already waiting.
    for (auto& e : parsed) events_.push_back(std::move(e));
}

std::size_t InputScript::pendingCount() const {
    std::size_t n = 0;
    // Applied events stay in the list until Pump ends, so they are skipped for a count taken while
    // an event is being applied.
    for (const auto& e : events_) n += !e.applied;
    return n;
}

void InputScript::Pump() {
    const std::uint64_t frame = engine_.frameCount();
    const double now = engine_.time();
    bool touchedInput = false;
    // Index loop: an applied event may load more script lines.
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].applied) continue;
        const Event& e = events_[i];
        // Using >= on the frame still catches an event whose exact frame has passed. For a time of
        // 1.0, a clock at 0.9999999 is due because the slack lifts it over 1.0.
        const bool due = frame >= e.frame && (e.byFrame || now + kTimeSlack >= e.time);
        if (!due) continue;
        // Marked before Apply, so an event that throws is not tried again in the next frame.
        events_[i].applied = true;
        // Apply can lead to LoadText, which may reallocate events_ and leave e dangling; the copy
        // stays valid.
        const Event copy = e;
        using K = Event::Kind;
        if (copy.kind == K::Press || copy.kind == K::Release || copy.kind == K::Move || copy.kind == K::KeyDown ||
            copy.kind == K::KeyUp)
            touchedInput = true;
        try {
            Apply(copy);
        } catch (...) {
            // The report carries the script line, and the loop goes on with the remaining events.
            engine_.ReportException(copy.where, std::current_exception());
        }
    }
    // Called once after the loop, so a message applied above runs before this pass's pointer and
    // key events show in Input, even those on earlier lines.
    if (touchedInput) engine_.service<Input>().ApplyPending();
    // Erasing waits until the loop is over because it would shift the indexes.
    std::erase_if(events_, [](const Event& e) { return e.applied; });
}

// Pointer and key events are only queued here and wait for ApplyPending; focus, pause, message and
// quit reach their target directly.
void InputScript::Apply(const Event& e) {
    using K = Event::Kind;
    switch (e.kind) {
        case K::Press: engine_.service<Input>().InjectPointerDown(e.button, e.pos); break;
        case K::Release: engine_.service<Input>().InjectPointerUp(e.button, e.pos); break;
        case K::Move: engine_.service<Input>().InjectPointerMove(e.pos); break;
        case K::KeyDown: engine_.service<Input>().InjectKeyDown(e.key); break;
        case K::KeyUp: engine_.service<Input>().InjectKeyUp(e.key); break;
        case K::Focus: engine_.SetApplicationFocus(e.flag); break;
        case K::Pause: engine_.SetApplicationPause(e.flag); break;
        case K::Message: engine_.service<JavaBridge>().DeliverMessage(e.object, e.method, e.arg); break;
        case K::Quit: engine_.Quit(); break;
    }
}

}  // namespace keel
