package com.keel.notification;

/** What a tap on a local notification does: send handlerMethod(identifier) to the game object. */
public class TyNotificationAction {
    private String identifier = "";
    private boolean foreground;
    private String receiver = "";
    private String handlerMethod = "";

    public void setIdentifier(String identifier) {
        com.keel.sample.CallLog.record(this, "setIdentifier", identifier);
        this.identifier = identifier;
    }

    public void setForeground(boolean foreground) {
        com.keel.sample.CallLog.record(this, "setForeground", foreground);
        this.foreground = foreground;
    }

    public void setGameObject(String receiver) {
        com.keel.sample.CallLog.record(this, "setGameObject", receiver);
        this.receiver = receiver;
    }

    public void setHandlerMethod(String handlerMethod) {
        com.keel.sample.CallLog.record(this, "setHandlerMethod", handlerMethod);
        this.handlerMethod = handlerMethod;
    }

    public String getIdentifier() {
        return identifier;
    }

    public boolean isForeground() {
        return foreground;
    }

    public String getReceiver() {
        return receiver;
    }

    public String getHandlerMethod() {
        return handlerMethod;
    }

    @Override
    public String toString() {
        return "{" + identifier + ", " + foreground + ", " + receiver + ", " + handlerMethod + "}";
    }
}
