/*
 * Turns injected pointer and key events into button and key state that holds for a frame. The
 * Inject methods check button and key codes and append to a queue under a mutex; a pump registered
 * with the engine drains it and updates the flags the getters read. An injected event therefore
 * shows in no getter until the pump has run. The mutex covers the queue alone, so getters and pump
 * must not run at the same time on different threads.
 */
#include "platform/Input.h"

#include <string>

#include "platform/Error.h"

namespace keel {

namespace {

// Indexed by enum value, so the order must follow KeyCode. The assertion below catches a wrong
// count, but not two names swapped.
constexpr const char* kKeyNames[] = {
    "None",
    "Escape", "Return", "Space", "Backspace", "Tab", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    "UpArrow", "DownArrow", "LeftArrow", "RightArrow",
    "LeftShift", "RightShift", "LeftControl", "RightControl", "LeftAlt", "RightAlt", "Menu",
    "Alpha0", "Alpha1", "Alpha2", "Alpha3", "Alpha4", "Alpha5", "Alpha6", "Alpha7", "Alpha8", "Alpha9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
};
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(KeyCode::Count), "one name per key");

}  // namespace

const char* KeyCodeName(KeyCode k) {
    const auto i = static_cast<std::size_t>(k);
    return i < std::size(kKeyNames) ? kKeyNames[i] : nullptr;
}

std::optional<KeyCode> KeyCodeFromName(std::string_view name) {
    // Starts at 1, so "None" is not found, although KeyCodeName returns it for KeyCode::None. The
    // match is exact, including case.
    for (std::size_t i = 1; i < std::size(kKeyNames); ++i)
        if (name == kKeyNames[i]) return static_cast<KeyCode>(i);
    return std::nullopt;
}

Input::Input(Engine& engine) : engine_(engine) {
    // The pump captures this, so the destructor has to remove it, and the engine must outlive this
    // object.
    pump_ = engine_.AddFramePump([this] { ApplyPending(); });
}

Input::~Input() { engine_.RemoveFramePump(pump_); }

// The Inject methods run this check before queuing, which is why ApplyPending can index the arrays
// without one.
void Input::CheckButton(int button) {
    if (button < 0 || button >= kButtonCount)
        throw ArgumentError("Invalid mouse button index " + std::to_string(button) + ".");
}

void Input::CheckKey(KeyCode k) {
    if (k == KeyCode::None || static_cast<int>(k) < 0 || k >= KeyCode::Count)
        throw ArgumentError("Invalid key code " + std::to_string(static_cast<int>(k)) + ".");
}

bool Input::GetMouseButtonDown(int button) const {
    CheckButton(button);
    return buttons_[static_cast<std::size_t>(button)].down;
}

bool Input::GetMouseButton(int button) const {
    CheckButton(button);
    return buttons_[static_cast<std::size_t>(button)].held;
}

bool Input::GetMouseButtonUp(int button) const {
    CheckButton(button);
    return buttons_[static_cast<std::size_t>(button)].up;
}

bool Input::GetKeyDown(KeyCode k) const {
    CheckKey(k);
    return keys_[static_cast<std::size_t>(k)].down;
}

bool Input::GetKey(KeyCode k) const {
    CheckKey(k);
    return keys_[static_cast<std::size_t>(k)].held;
}

bool Input::GetKeyUp(KeyCode k) const {
    CheckKey(k);
    return keys_[static_cast<std::size_t>(k)].up;
}

bool Input::anyKey() const {
    for (const auto& s : keys_)
        if (s.held) return true;
    for (const auto& s : buttons_)
        if (s.held) return true;
    return false;
}

void Input::Queue(Event e) {
    std::lock_guard lock(mutex_);
    queue_.push_back(e);
}

void Input::InjectPointerDown(int button, Vector2 pos) {
    CheckButton(button);
    Queue({Event::Kind::Down, button, pos});
}

void Input::InjectPointerUp(int button, Vector2 pos) {
    CheckButton(button);
    Queue({Event::Kind::Up, button, pos});
}

void Input::InjectPointerMove(Vector2 pos) { Queue({Event::Kind::Move, 0, pos}); }

void Input::InjectKeyDown(KeyCode k) {
    CheckKey(k);
    Queue({Event::Kind::KeyDown, static_cast<int>(k), {}});
}

void Input::InjectKeyUp(KeyCode k) {
    CheckKey(k);
    Queue({Event::Kind::KeyUp, static_cast<int>(k), {}});
}

void Input::BeginFrame() {
    // The flags belong to one frame; the first application in a new frame clears the old ones.
    if (frame_ == engine_.frameCount()) return;
    frame_ = engine_.frameCount();
    // held is left alone, so a button kept down stays held while its down flag lasts one frame. A
    // second run in the same frame returns above and adds to the flags.
    for (auto& s : buttons_) s.down = s.up = false;
    for (auto& s : keys_) s.down = s.up = false;
}

void Input::ApplyPending() {
    BeginFrame();
    std::vector<Event> events;
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short; events queued while these are applied wait for the next
        // run.
        events.swap(queue_);
    }
    for (const Event& e : events) {
        switch (e.kind) {
            case Event::Kind::Down: {
                auto& s = buttons_[static_cast<std::size_t>(e.code)];
                position_ = e.pos;
                // Down and Up in one batch, starting from released, leave down and up true and
                // held false, so a quick click is still seen by GetMouseButtonDown.
                if (!s.held) s.down = true;
                s.held = true;
                break;
            }
            case Event::Kind::Up: {
                auto& s = buttons_[static_cast<std::size_t>(e.code)];
                position_ = e.pos;
                // An Up with no press before it sets no flag, but it still moves the pointer.
                if (s.held) s.up = true;
                s.held = false;
                break;
            }
            case Event::Kind::Move: position_ = e.pos; break;
            case Event::Kind::KeyDown: {
                auto& s = keys_[static_cast<std::size_t>(e.code)];
                // Repeated KeyDown events for a held key give no second down flag.
                if (!s.held) s.down = true;
                s.held = true;
                break;
            }
            case Event::Kind::KeyUp: {
                auto& s = keys_[static_cast<std::size_t>(e.code)];
                if (s.held) s.up = true;
                s.held = false;
                break;
            }
        }
    }
}

}  // namespace keel
