#pragma once
// Scripted input for `keel run --script FILE`: a text file of timed events that a frame pump
// applies while the client runs.
//
// Format. One event per line. Blank lines and lines whose first non-blank character is "#"
// are ignored. Tokens are separated by blanks or tabs; a token may be written as a JSON string
// literal ("two words", "tab\there") to hold blanks or escapes. Each line is
//
//     <when> <event> [arguments]
//
// <when> is one of
//     frame N      in the Nth frame after the script was loaded (N >= 1)
//     time T       in the first frame at which T seconds of game time have passed since the
//                  script was loaded (T >= 0, decimal, e.g. 2.5)
//
// <event> is one of
//     press B X Y          pointer button B (0 primary, 1 secondary, 2 middle) goes down at X, Y
//     release B X Y        pointer button B goes up at X, Y (screen pixels, origin bottom-left)
//     move X Y             the pointer moves to X, Y
//     keydown KEY          a key goes down; KEY is a key-code name: Escape, Return, Space, A, F1...
//     keyup KEY            the key goes up
//     focus true|false     the application gains or loses focus
//     pause true|false     the application is paused or resumed
//     message OBJECT METHOD [ARG]
//                          a message from the Java side: METHOD(ARG) on the active scene object
//                          named OBJECT. ARG is the rest of the line as written (may be empty,
//                          may contain blanks and "#"), or one JSON string literal when it
//                          starts with a double quote.
//     quit                 the application is asked to quit
//
// Example:
//     # tap the centre, then press Escape one second later
//     frame 2  press 0 667 375
//     frame 3  release 0 667 375
//     time 1.5 keydown Escape
//     time 1.6 keyup Escape
//     time 2   message SdkMgr ZephNativeBack {"event":"onInitSuccess"}
//     time 10  quit
//
// Events take effect in the frame they fall due, before Update: pointer and key events are
// visible to that frame's Input queries, a message reaches its object in that frame. Events
// due in the same frame are applied in file order. A bad line makes the whole load fail with
// an ArgumentError "FILE:LINE: reason"; nothing of that file is applied.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Engine.h"
#include "platform/Input.h"
#include "platform/Math.h"

namespace keel {

class InputScript : public EngineService {
public:
    explicit InputScript(Engine& engine);
    ~InputScript() override;

    // Reads and parses a script file; its frames and times count from now. IoError when the
    // file cannot be read, ArgumentError for a bad line.
    void Load(const std::string& path);
    // The same for text already in memory; sourceName stands for the file in error messages.
    void LoadText(std::string_view text, std::string_view sourceName);

    // Events loaded but not yet applied.
    std::size_t pendingCount() const;
    bool finished() const { return pendingCount() == 0; }

    struct Event {
        enum class Kind { Press, Release, Move, KeyDown, KeyUp, Focus, Pause, Message, Quit };
        Kind kind = Kind::Quit;
        bool byFrame = true;
        std::uint64_t frame = 0;  // absolute engine frame when byFrame
        double time = 0;          // absolute game time otherwise
        int button = 0;
        Vector2 pos{};
        KeyCode key = KeyCode::None;
        bool flag = false;
        std::string object, method, arg;
        std::string where;  // FILE:LINE, for reports
        bool applied = false;
    };

private:
    void Pump();
    void Apply(const Event& e);

    Engine& engine_;
    std::uint64_t pump_ = 0;
    std::vector<Event> events_;
};

}  // namespace keel
