#pragma once
// Error kinds raised to callers. The Lua binding turns each into a Lua error with the same message.
#include <stdexcept>
#include <string>

namespace keel {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    virtual const char* kind() const noexcept { return "Error"; }
};

#define KEEL_ERROR_KIND(Name)                                                   \
    class Name : public Error {                                                 \
    public:                                                                     \
        explicit Name(const std::string& message) : Error(message) {}           \
        const char* kind() const noexcept override { return #Name; }            \
    };

KEEL_ERROR_KIND(NullReferenceError)
KEEL_ERROR_KIND(ArgumentError)
KEEL_ERROR_KIND(KeyError)        // missing key or index out of range
KEEL_ERROR_KIND(OverflowError)
KEEL_ERROR_KIND(FormatError)
KEEL_ERROR_KIND(IoError)
KEEL_ERROR_KIND(InvalidOperationError)
KEEL_ERROR_KIND(InvalidCastError)      // a value of the wrong class

#undef KEEL_ERROR_KIND

// A Lua error carried through C++: the Lua message and its traceback.
class LuaError : public Error {
public:
    LuaError(const std::string& message, std::string traceback = {})
        : Error(message), traceback_(std::move(traceback)) {}
    const char* kind() const noexcept override { return "LuaError"; }
    const std::string& traceback() const { return traceback_; }

private:
    std::string traceback_;
};

}  // namespace keel
