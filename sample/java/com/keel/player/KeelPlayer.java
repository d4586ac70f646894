package com.keel.player;

import android.app.Activity;

import com.keel.sample.SampleActivity;

/** The engine's player class: on a phone the launched activity registers itself here. */
public final class KeelPlayer {
    public static Activity currentActivity = new SampleActivity();

    private KeelPlayer() {}
}
