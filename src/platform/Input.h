#pragma once
// Input stand-in: pointer buttons, pointer position and keys, fed by injected events. Events
// injected during a frame are applied at the start of the next frame, before Update; the
// "down" and "up" flags of a button or key hold for exactly the frame in which the event was
// applied. A press and a release applied in the same frame give both flags, and the button is
// not held afterwards.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Engine.h"
#include "platform/Math.h"

namespace keel {

enum class KeyCode {
    None,
    Escape, Return, Space, Backspace, Tab, Delete, Insert, Home, End, PageUp, PageDown,
    UpArrow, DownArrow, LeftArrow, RightArrow,
    LeftShift, RightShift, LeftControl, RightControl, LeftAlt, RightAlt, Menu,
    Alpha0, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Count  // not a key
};

// "Escape", "Return", "A", "Alpha1", "F5", ...; null for Count and out-of-range values.
const char* KeyCodeName(KeyCode k);
// The key of that exact name (case-sensitive), or nothing.
std::optional<KeyCode> KeyCodeFromName(std::string_view name);

class Input : public EngineService {
public:
    static constexpr int kButtonCount = 7;  // 0 primary, 1 secondary, 2 middle, 3..6 extra

    explicit Input(Engine& engine);
    ~Input() override;

    // Button queries: ArgumentError for a button outside 0..kButtonCount-1.
    bool GetMouseButtonDown(int button) const;
    bool GetMouseButton(int button) const;
    bool GetMouseButtonUp(int button) const;
    // The pointer position in screen pixels (z is 0).
    Vector3 mousePosition() const { return {position_.x, position_.y, 0}; }

    bool GetKeyDown(KeyCode k) const;
    bool GetKey(KeyCode k) const;
    bool GetKeyUp(KeyCode k) const;
    bool anyKey() const;

    // Injection, from any thread. ArgumentError for an invalid button or key.
    void InjectPointerDown(int button, Vector2 pos);
    void InjectPointerUp(int button, Vector2 pos);
    void InjectPointerMove(Vector2 pos);
    void InjectKeyDown(KeyCode k);
    void InjectKeyUp(KeyCode k);

    // Applies the queued events now, as part of the current frame (main thread). The frame
    // pump calls it; a service that injects events from its own pump calls it so they take
    // effect in the same frame.
    void ApplyPending();

private:
    struct Event {
        enum class Kind { Down, Up, Move, KeyDown, KeyUp } kind;
        int code;
        Vector2 pos;
    };
    struct State {
        bool held = false;
        bool down = false;
        bool up = false;
    };
    void Queue(Event e);
    void BeginFrame();
    static void CheckButton(int button);
    static void CheckKey(KeyCode k);

    Engine& engine_;
    std::uint64_t pump_ = 0;
    std::uint64_t frame_ = 0;  // the frame whose flags are current
    std::mutex mutex_;
    std::vector<Event> queue_;
    std::array<State, kButtonCount> buttons_{};
    std::array<State, static_cast<std::size_t>(KeyCode::Count)> keys_{};
    Vector2 position_{};
};

}  // namespace keel
