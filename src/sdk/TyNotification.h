#pragma once
// Local notifications through the application's notification plug-in: its manager class
// schedules ("SetNotification") and cancels ("CancelPendingNotification"), an object of its
// action class says what a tap does. Without the plug-in class nothing is scheduled.
#include <cstdint>
#include <string>

#include "platform/JavaBridge.h"

namespace keel {

class Component;

// A colour with 8-bit channels.
struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

class TyNotification {
public:
    static constexpr const char* kManagerClass = "com.keel.notification.TyNotificationManager";
    static constexpr const char* kActionClass = "com.keel.notification.TyNotificationAction";

    // What a tap on the notification does: the plug-in sends HandlerMethod(Identifier) to the
    // scene object named ReceiverObjectName.
    struct Action {
        // With a handler, the receiver is the handler's scene object and the method
        // "NotificationOnAction"; without one both stay empty.
        Action(std::string identifier, const Component* handler);
        std::string Identifier;
        std::string ReceiverObjectName;
        std::string HandlerMethod;
    };

    // Finds the plug-in's manager class; when it is missing an error is logged and the
    // notifications do nothing.
    static void Init();
    static bool hasPluginClass();
    // Schedules notification id to fire after delay seconds; answers id, also when nothing was
    // scheduled. Failures of the Java call reach the caller.
    static std::int32_t SendNotification(std::int32_t id, std::int32_t delay, const std::string& title,
                                         const std::string& message, const std::string& subMsg,
                                         const std::string& soundName, const Action& action);
    static void CancelNotification(std::int32_t id);
    // A new object of the action class, filled with the action.
    static JavaObject PopulateActions(const Action& action);
    // red << 16 | green << 8 | blue; alpha is dropped.
    static std::int32_t ColorToInt(Color32 color);
};

}  // namespace keel
