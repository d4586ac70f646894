/*
 * Delivers log messages to subscribed handlers and expands composite format strings. Subscribers
 * live in one shared list that is replaced, not edited: Subscribe and Unsubscribe build a new list
 * under the mutex, while Write takes a reference to the current one and calls the handlers on the
 * logging thread. FormatComposite is independent of that state and works only on its arguments.
 */
#include "platform/Log.h"

#include <atomic>
#include <charconv>
#include <memory>

#include "platform/Error.h"

namespace keel {

namespace {

struct Subscriber {
    std::uint64_t id;
    Log::Handler handler;
};

// Handlers are kept in an immutable list swapped under a mutex, so delivery never holds the lock.
struct LogHub {
    std::mutex mutex;
    std::shared_ptr<const std::vector<Subscriber>> subs = std::make_shared<std::vector<Subscriber>>();
    std::atomic<std::uint64_t> next{1};
};

LogHub& Hub() {
    static LogHub hub;
    return hub;
}

}  // namespace

const char* LogTypeName(LogType t) {
    switch (t) {
        case LogType::Error: return "Error";
        case LogType::Assert: return "Assert";
        case LogType::Warning: return "Warning";
        case LogType::Log: return "Log";
        case LogType::Exception: return "Exception";
    }
    // Reached only by a value outside the enumerators.
    return "Log";
}

void Log::Write(LogType type, std::string_view message, std::string_view stackTrace) {
    std::shared_ptr<const std::vector<Subscriber>> subs;
    {
        std::lock_guard lock(Hub().mutex);
        // The shared_ptr copy keeps this list alive after the lock is released, so a handler may
        // log, subscribe or unsubscribe without deadlock. A handler removed during a delivery can
        // still receive that message.
        subs = Hub().subs;
    }
    if (subs->empty()) return;
    const std::string msg(message), st(stackTrace);
    for (const auto& s : *subs) {
        try {
            s.handler(msg, st, type);
        } catch (...) {
            // A failing log handler must not take the caller down.
        }
    }
}

void Log::Info(std::string_view message) { Write(LogType::Log, message); }
void Log::Warning(std::string_view message) { Write(LogType::Warning, message); }
void Log::Error(std::string_view message, std::string_view st) { Write(LogType::Error, message, st); }
void Log::Exception(std::string_view message, std::string_view st) { Write(LogType::Exception, message, st); }

std::uint64_t Log::Subscribe(Handler handler) {
    auto& hub = Hub();
    const auto id = hub.next++;
    std::lock_guard lock(hub.mutex);
    // Writers may be iterating the current list, so the new subscriber goes into a copy.
    auto copy = std::make_shared<std::vector<Subscriber>>(*hub.subs);
    copy->push_back({id, std::move(handler)});
    hub.subs = std::move(copy);
    return id;
}

void Log::Unsubscribe(std::uint64_t id) {
    auto& hub = Hub();
    std::lock_guard lock(hub.mutex);
    // An unknown id just yields an equal list.
    auto copy = std::make_shared<std::vector<Subscriber>>();
    for (const auto& s : *hub.subs)
        if (s.id != id) copy->push_back(s);
    hub.subs = std::move(copy);
}

namespace detail {
namespace {
template <class F>
std::string Shortest(F v) {
    char buf[64];
    // Without a precision, to_chars gives the shortest text that round-trips; even a double's
    // longest form fits well within the buffer.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
}  // namespace
std::string ToText(float v) { return Shortest(v); }
std::string ToText(double v) { return Shortest(v); }
}  // namespace detail

std::string FormatComposite(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size() + 16);
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '{') {
            // "{{0}}" gives "{0}": the doubled brace is consumed here, 0 is copied as plain text,
            // and "}}" collapses below.
            if (i + 1 < format.size() && format[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            std::size_t index = 0;
            bool digits = false;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
                index = index * 10 + static_cast<std::size_t>(format[j] - '0');
                digits = true;
                ++j;
            }
            // Alignment and format specifiers (",5" or ":N2") are accepted and ignored.
            while (j < format.size() && format[j] != '}') ++j;
            // "{}", "{x}" and an unclosed "{0" all end here.
            if (!digits || j >= format.size()) throw FormatError("Input string was not in a correct format.");
            if (index >= args.size())
                throw FormatError("Index (zero based) must be greater than or equal to zero and less than the size of the argument list.");
            out += args[index];
            // j is at the closing brace, and the loop's increment steps past it. For "a{1}b" i
            // goes from 1 to 3, then continues at b.
            i = j;
        } else if (c == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') ++i;
            out += '}';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace keel
