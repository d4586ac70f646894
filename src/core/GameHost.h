#pragma once
// The root game component: its creation builds a fresh Lua environment and runs "Init".
#include <map>
#include <string>

#include "platform/Component.h"
#include "platform/Math.h"

namespace keel {

class GameHost : public Component {
    KEEL_COMPONENT(GameHost, Component)
public:
    static GameHost* Instance();
    // Why the last entry into the game failed (a damaged "Init", say); "" once it entered and
    // before the first. The client program ends on it.
    static const std::string& EntryError();
    static void SetEntryError(std::string why);
    // Screen position of the last press of the primary pointer button; (0, 0) before any.
    static Vector2 mousePosition();

    // Font resource path -> alias known to the UI toolkit.
    std::map<std::string, std::string> fontDict{{"fonts/NotoSerifThai-CondensedLight", "Thai"}};

    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    unsigned callbacks() const override { return kUpdate; }
};

}  // namespace keel
