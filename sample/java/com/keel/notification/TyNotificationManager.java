package com.keel.notification;

import com.keel.framework.NativeBridge;
import com.keel.sample.CallLog;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/** The notification plug-in: schedules and cancels local notifications. */
public final class TyNotificationManager {
    private static final Map<Integer, TyNotificationAction> pending = new ConcurrentHashMap<>();

    private TyNotificationManager() {}

    public static void SetNotification(int id, long delayMs, String title, String message, String subMsg,
            String extra1, String extra2, int flag, String soundName, int vibrate, int lights, String bigIcon,
            String smallIcon, int color, String bundle, String channel, TyNotificationAction action) {
        CallLog.record(TyNotificationManager.class, "SetNotification", id, delayMs, title, message, subMsg, extra1,
                extra2, flag, soundName, vibrate, lights, bigIcon, smallIcon, color, bundle, channel, action);
        pending.put(id, action);
    }

    public static void CancelPendingNotification(int id) {
        CallLog.record(TyNotificationManager.class, "CancelPendingNotification", id);
        pending.remove(id);
    }

    public static boolean isPending(int id) {
        return pending.containsKey(id);
    }

    /** The user taps notification id: its action's handler method gets the identifier. */
    public static boolean tap(int id) {
        TyNotificationAction a = pending.remove(id);
        if (a == null) return false;
        NativeBridge.sendMessage(a.getReceiver(), a.getHandlerMethod(), a.getIdentifier());
        return true;
    }
}
