package com.keel.supportchat;

import com.keel.framework.NativeBridge;

/** The support-chat SDK: the application starts it and it reports its initialisation to the game. */
public final class SupportChat {
    private SupportChat() {}

    public static void start(String receiver) {
        if (receiver == null || receiver.isEmpty()) return;
        NativeBridge.sendMessage(receiver, "OnSupportChatInitialized", "{\"ready\":true}");
    }
}
