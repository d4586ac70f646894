/*
 * Tells whether the editor is running, false while there is no engine, and hands out the shared
 * deployment settings.
 */
#include "launcher/EntranceDefine.h"

#include "platform/Engine.h"
#include "platform/Statics.h"

namespace keel {

bool EntranceDefine::ReadInnerOnly = false;

bool EntranceDefine::IsReadDirect() {
    Engine* e = Engine::TryGet();
    return e && e->isEditor();
}

Deployment& Deployment::Current() { return Statics::Get<Deployment>(); }

}  // namespace keel
