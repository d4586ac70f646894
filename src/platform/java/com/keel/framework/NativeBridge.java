package com.keel.framework;

/**
 * Messages from Java to the engine's scene objects. The engine registers the native method when
 * it starts the JVM.
 */
public final class NativeBridge {
    private NativeBridge() {}

    /**
     * Calls the public method {@code method} with {@code arg} on the first active scene object
     * named {@code objectName}. Any thread; the engine delivers it on its main thread at the start
     * of its next frame.
     */
    public static native void sendMessage(String objectName, String method, String arg);
}
