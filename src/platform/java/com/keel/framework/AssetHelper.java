package com.keel.framework;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The application's asset helper: reads the packed files of the application by their relative
 * path. The engine sets the packed-files directory when it starts. A path that is absolute or
 * has a ".." segment names no asset.
 */
public final class AssetHelper {
    private static volatile Path root;

    private AssetHelper() {}

    public static void setRoot(String directory) {
        root = directory == null || directory.isEmpty() ? null : Paths.get(directory).toAbsolutePath().normalize();
    }

    public static byte[] getAssetBytes(String path) {
        Path p = resolve(path);
        if (p == null) return null;
        try {
            return Files.readAllBytes(p);
        } catch (IOException e) {
            return null;
        }
    }

    public static boolean isAssetExists(String path) {
        return resolve(path) != null;
    }

    public static String getAssetString(String path) {
        byte[] bytes = getAssetBytes(path);
        return bytes == null ? null : new String(bytes, StandardCharsets.UTF_8);
    }

    private static Path resolve(String relative) {
        Path base = root;
        if (base == null || relative == null || relative.isEmpty()) return null;
        if (relative.charAt(0) == '/' || relative.charAt(0) == '\\' || relative.indexOf('\0') >= 0) return null;
        for (String segment : relative.split("[/\\\\]", -1)) {
            if (segment.equals("..")) return null;
        }
        Path p = base.resolve(relative).normalize();
        if (!p.startsWith(base) || !Files.isRegularFile(p)) return null;
        return p;
    }
}
