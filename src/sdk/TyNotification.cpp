/*
 * Schedules and cancels local notifications by calling static methods of a Java plug-in class
 * through the JavaBridge service. Init has to run first: it probes for the class and records the
 * answer, and both sending and cancelling return early until that answer is true. A send turns its
 * Action into a Java object and passes it along, and that object later routes the tap back to a
 * method of a scene object.
 */
#include "sdk/TyNotification.h"

#include "platform/Component.h"
#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/SceneObject.h"
#include "platform/Statics.h"

namespace keel {

namespace {

struct NotificationState {
    bool pluginClass = false;
};

JavaBridge& Bridge() { return Engine::Get().service<JavaBridge>(); }

}  // namespace

// The receiver is recorded by name, not by pointer, so the scene object has to keep this name
// until the tap arrives. A handler that is no longer alive is treated like none, leaving both
// strings empty.
TyNotification::Action::Action(std::string identifier, const Component* handler) : Identifier(std::move(identifier)) {
    if (!handler || !handler->IsAlive()) return;
    ReceiverObjectName = handler->sceneObject().name();
    HandlerMethod = "NotificationOnAction";
}

void TyNotification::Init() {
    auto& st = Statics::Get<NotificationState>();
    try {
        // Used purely as a probe: the result is dropped, and what counts is whether the call
        // throws. Later calls pass the class name again.
        Bridge().FindClass(kManagerClass);
        st.pluginClass = true;
    } catch (const std::exception& e) {
        st.pluginClass = false;
        Log::Error(std::string("TyNotification: the notification plug-in is missing, notifications do nothing: ") +
                   e.what());
    }
}

bool TyNotification::hasPluginClass() {
    // Exists is asked first, so a call before Init answers false without creating the state.
    return Statics::Exists<NotificationState>() && Statics::Get<NotificationState>().pluginClass;
}

std::int32_t TyNotification::SendNotification(std::int32_t id, std::int32_t delay, const std::string& title,
                                              const std::string& message, const std::string& subMsg,
                                              const std::string& soundName, const Action& action) {
    // Returning id here keeps the result the same with and without the plug-in, so a caller cannot
    // tell from it whether anything was scheduled.
    if (!hasPluginClass()) return id;
    const JavaObject actions = PopulateActions(action);
    // The arguments are positional and have to match the order and types of the Java method; the
    // explicit std::string and std::int32_t fix which type each JavaValue holds. The delay is
    // widened to 64 bits before it is turned into milliseconds: 60 becomes 60000, while 2147484
    // seconds would give 2147484000, just past the 32-bit limit of 2147483647. The black colour
    // arrives as 0.
    Bridge().CallStatic(kManagerClass, "SetNotification", JavaType::Of(JavaType::Void),
                        {id, static_cast<std::int64_t>(delay) * 1000, title, message, subMsg, std::string(),
                         std::string(), std::int32_t{1}, soundName, std::int32_t{0}, std::int32_t{0},
                         std::string("notify_icon_big"), std::string("notify_icon_small"), ColorToInt(Color32{0, 0, 0, 255}),
                         Engine::Get().applicationIdentifier(), std::string("default"), actions});
    return id;
}

void TyNotification::CancelNotification(std::int32_t id) {
    if (!hasPluginClass()) return;
    Bridge().CallStatic(kManagerClass, "CancelPendingNotification", JavaType::Of(JavaType::Void), {id});
}

// The action class is created without arguments and then filled by one setter call per property.
// Any failing call throws out of SendNotification before "SetNotification" is reached, so no
// half-filled action gets scheduled.
JavaObject TyNotification::PopulateActions(const Action& action) {
    JavaBridge& bridge = Bridge();
    const JavaObject o = bridge.NewObject(kActionClass, {});
    const JavaType v = JavaType::Of(JavaType::Void);
    bridge.Call(o, "setIdentifier", v, {action.Identifier});
    bridge.Call(o, "setForeground", v, {true});
    bridge.Call(o, "setGameObject", v, {action.ReceiverObjectName});
    bridge.Call(o, "setHandlerMethod", v, {action.HandlerMethod});
    return o;
}

// Each channel takes 8 bits of its own, so the sum never overlaps: red 255, green 128, blue 0
// gives 16711680 + 32768 + 0 = 16744448. The largest result is 16777215, which keeps it from ever
// turning negative.
std::int32_t TyNotification::ColorToInt(Color32 c) {
    return static_cast<std::int32_t>(c.r) << 16 | static_cast<std::int32_t>(c.g) << 8 | static_cast<std::int32_t>(c.b);
}

}  // namespace keel
