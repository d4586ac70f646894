/*
 * Gathers the script descriptions of the subsystems into one call, then names the default owner of
 * script tasks. New subsystems need their line here, or scripts will not see them through this
 * call.
 */
#include "core/FrameworkLua.h"

#include "animation/AnimationLua.h"
#include "audio/AudioLua.h"
#include "core/CoreLua.h"
#include "launcher/EntranceHost.h"
#include "launcher/LauncherLua.h"
#include "lua/bind/TaskLua.h"
#include "net/NetLua.h"
#include "pool/PoolLua.h"
#include "resources/ResMgrLua.h"
#include "scripting/CallMethod.h"
#include "sdk/SdkLua.h"
#include "ui/UILua.h"
#include "util/UtilLua.h"
#include "util/objects/ObjectHelpersLua.h"

namespace keel {

void DescribeFrameworkLua() {
    // One line per subsystem.
    DescribeLauncherLua();
    DescribeCoreLua();
    DescribeUtilLua();
    DescribeResMgrLua();
    DescribeLuaHostLua();
    DescribeNetLua();
    DescribeAudioLua();
    DescribeUILua();
    lua::DescribePoolLua();
    lua::DescribeObjectHelpersLua();
    DescribeAnimationLua();
    DescribeSdkLua();
    // Passed as a function, so no component pointer is kept here. CoreMain::doRestart stops the
    // tasks of this same component.
    lua::LuaTask::SetDefaultOwner([]() -> Component* { return EntranceHost::Ins(); });
}

}  // namespace keel
