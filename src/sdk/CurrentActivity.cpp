/*
 * Fetches the Android activity through the Java bridge and turns a thrown exception into a log
 * entry and an empty handle.
 */
#include "sdk/CurrentActivity.h"

#include "platform/Engine.h"
#include "platform/Log.h"

namespace keel {

JavaObject ReadCurrentActivity(std::string_view who) {
    try {
        JavaValue v = Engine::Get().service<JavaBridge>().GetStatic(
            JavaBridge::kPlayerClass, "currentActivity", JavaType::ObjectOf(JavaBridge::kActivityClass));
        // A value of another kind falls through to the empty handle.
        if (auto* o = std::get_if<JavaObject>(&v)) return std::move(*o);
    } catch (const std::exception& e) {
        Log::Error(std::string(who) + ": " + JavaBridge::kPlayerClass + ".currentActivity could not be read: " + e.what());
    }
    return {};
}

}  // namespace keel
