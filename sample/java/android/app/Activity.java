package android.app;

/** Stands for the Android SDK's activity class, the declared type of the player's current activity. */
public class Activity {
    public String getPackageName() {
        return "com.keel.sample";
    }
}
