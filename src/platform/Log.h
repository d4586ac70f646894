#pragma once
// The engine log (info, warning, error) with its log-message event, and the framework log
// facade that takes composite formats with {0}, {1} placeholders.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace keel {

enum class LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

const char* LogTypeName(LogType t);

class Log {
public:
    // message, stack trace, type
    using Handler = std::function<void(const std::string&, const std::string&, LogType)>;

    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message, std::string_view stackTrace = {});
    static void Exception(std::string_view message, std::string_view stackTrace = {});
    static void Write(LogType type, std::string_view message, std::string_view stackTrace = {});

    // Subscribes to the log-message event; the returned id unsubscribes.
    static std::uint64_t Subscribe(Handler handler);
    static void Unsubscribe(std::uint64_t id);

    // Messages are delivered on the thread that logs; handlers must be thread safe.
};

// RAII subscription, used by tests and the log console.
class LogSubscription {
public:
    explicit LogSubscription(Log::Handler h) : id_(Log::Subscribe(std::move(h))) {}
    ~LogSubscription() { Log::Unsubscribe(id_); }
    LogSubscription(const LogSubscription&) = delete;
    LogSubscription& operator=(const LogSubscription&) = delete;

private:
    std::uint64_t id_;
};

// Composite formatting: "{0}" is replaced by the first argument, "{1}" by the second; "{{" and
// "}}" stand for literal braces. A placeholder without an argument is an error (FormatError).
std::string FormatComposite(std::string_view format, const std::vector<std::string>& args);

namespace detail {
inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const char* s) { return s ? s : ""; }
inline std::string ToText(bool b) { return b ? "True" : "False"; }
// Shortest text that reads back as the same value ("1334", "0.5", "1e-05").
std::string ToText(float v);
std::string ToText(double v);
template <class T>
std::string ToText(const T& v) requires(std::is_integral_v<T>) {
    return std::to_string(v);
}
}  // namespace detail

// The framework log facade over the engine log.
class LogFacade {
public:
    template <class... A>
    static void Warning(std::string_view format, const A&... args) {
        Log::Warning(FormatComposite(format, {detail::ToText(args)...}));
    }
    template <class... A>
    static void Error(std::string_view format, const A&... args) {
        Log::Error(FormatComposite(format, {detail::ToText(args)...}));
    }
};

}  // namespace keel
