package com.keel.sample;

import com.keel.framework.NativeBridge;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * What the sample's Java side received and what it answers. Every call is recorded as
 * {@code Class.method(type value, ...)}, the types being those Java declared for the parameters
 * (String, int, long, boolean, String[], or a class's simple name), so the record shows that the
 * caller's JNI signature matched. Answers come from a table that the caller may fill; a method
 * can be told to throw once.
 */
public final class CallLog {
    private static final List<String> calls = new ArrayList<>();
    private static final Map<String, Object> answers = new ConcurrentHashMap<>();
    private static final Map<String, String> failures = new ConcurrentHashMap<>();
    private static volatile boolean recording = true;

    private CallLog() {}

    /** Records one call and throws the failure set for the method, if any. */
    public static void record(Object target, String method, Object... args) {
        String failure = failures.remove(method);
        if (recording) {
            StringBuilder b = new StringBuilder();
            b.append(target instanceof Class ? ((Class<?>) target).getSimpleName() : target.getClass().getSimpleName());
            b.append('.').append(method).append('(');
            for (int i = 0; i < args.length; i++) {
                if (i > 0) b.append(", ");
                describe(b, args[i]);
            }
            b.append(')');
            synchronized (calls) {
                calls.add(b.toString());
            }
        }
        if (failure != null) throw new IllegalStateException(failure);
    }

    private static void describe(StringBuilder b, Object v) {
        if (v == null) {
            b.append("null");
        } else if (v instanceof String) {
            b.append("String \"").append(v).append('"');
        } else if (v instanceof Integer) {
            b.append("int ").append(v);
        } else if (v instanceof Long) {
            b.append("long ").append(v);
        } else if (v instanceof Boolean) {
            b.append("boolean ").append(v);
        } else if (v instanceof Double) {
            b.append("double ").append(v);
        } else if (v instanceof String[]) {
            b.append("String[] {");
            String[] list = (String[]) v;
            for (int i = 0; i < list.length; i++) b.append(i > 0 ? ", \"" : "\"").append(list[i]).append('"');
            b.append('}');
        } else {
            b.append(v.getClass().getSimpleName()).append(' ').append(v);
        }
    }

    /** The calls recorded since the last drain, oldest first. */
    public static String[] drain() {
        synchronized (calls) {
            String[] out = calls.toArray(new String[0]);
            calls.clear();
            return out;
        }
    }

    public static void setRecording(boolean on) {
        recording = on;
    }

    public static void answer(String method, String value) {
        answers.put(method, value);
    }

    public static void answerBool(String method, boolean value) {
        answers.put(method, value);
    }

    /** The next call of the method throws an IllegalStateException with this message. */
    public static void failNext(String method, String message) {
        failures.put(method, message);
    }

    public static void reset() {
        drain();
        answers.clear();
        failures.clear();
        recording = true;
    }

    static String text(String method, String fallback) {
        Object v = answers.get(method);
        return v instanceof String ? (String) v : fallback;
    }

    static boolean bool(String method, boolean fallback) {
        Object v = answers.get(method);
        return v instanceof Boolean ? (Boolean) v : fallback;
    }

    /** The parts joined with "|": shows how a String[] crosses from the caller. */
    public static String join(String[] parts) {
        return parts == null ? null : String.join("|", parts);
    }

    /** Sends a message from a Java thread of its own, as SDK callbacks arrive, and waits for it. */
    public static void sendFromWorker(String object, String method, String arg) throws InterruptedException {
        Thread t = new Thread(() -> NativeBridge.sendMessage(object, method, arg), "sample-sdk-callback");
        t.start();
        t.join();
    }

    /** Sends a message whose argument holds a lone surrogate, which no UTF-8 text can carry. */
    public static void sendMalformed(String object, String method) {
        NativeBridge.sendMessage(object, method, "a\uD800b");
    }
}
