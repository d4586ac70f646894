#pragma once
// The screen position of the last press of the primary pointer button, (0, 0) before any. The
// root game component writes it each frame a press happens; the click query of the utilities
// reads it, so neither needs the other.
#include "platform/Math.h"
#include "platform/Statics.h"

namespace keel {

struct PointerRecord {
    Vector2 lastPress{};

    static Vector2 LastPress() { return Statics::Get<PointerRecord>().lastPress; }
    static void RecordPress(Vector2 position) { Statics::Get<PointerRecord>().lastPress = position; }
};

}  // namespace keel
