#!/usr/bin/env python3
"""Makes the sample game's sound clips: tones, chords and noise, written as 16-bit WAV files
and, for the music, turned into Ogg Vorbis with sox. Run from the repository root:

    python3 sample/tools/make_sounds.py

The clips are committed; this only shows how they were made.
"""
import array
import math
import os
import random
import subprocess
import wave

ROOT = os.path.join(os.path.dirname(__file__), "..", "Assets")


def write_wav(path, rate, channels, frames):
    """frames: list of tuples (one float per channel, -1..1)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = array.array("h")
    for f in frames:
        for v in f:
            data.append(int(max(-1.0, min(1.0, v)) * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def envelope(t, length, attack=0.01, release=0.05):
    if t < attack:
        return t / attack
    if t > length - release:
        return max(0.0, (length - t) / release)
    return 1.0


def to_ogg(wav, ogg):
    subprocess.run(["sox", wav, "-C", "-1", ogg], check=True)
    os.remove(wav)


def chords(path, rate, seconds_per_chord, progression, amp=0.18):
    frames = []
    for notes in progression:
        n = int(rate * seconds_per_chord)
        for i in range(n):
            t = i / rate
            e = envelope(t, seconds_per_chord, 0.05, 0.3)
            left = sum(math.sin(2 * math.pi * f * t) for f in notes) / len(notes)
            right = sum(math.sin(2 * math.pi * f * 1.003 * t) for f in notes) / len(notes)
            frames.append((amp * e * left, amp * e * right))
    write_wav(path, rate, 2, frames)


def main():
    rate = 22050
    sound = os.path.join(ROOT, "Sound")
    # Music: a calm loop of four chords, a drum layer of the same length, a faster battle theme.
    chords(os.path.join(sound, "Music", "town.wav"), rate, 2.0,
           [(261.6, 329.6, 392.0), (220.0, 261.6, 329.6), (174.6, 220.0, 261.6), (196.0, 246.9, 293.7)])
    to_ogg(os.path.join(sound, "Music", "town.wav"), os.path.join(sound, "Music", "town.ogg"))
    random.seed(7)
    drums = []
    for i in range(int(rate * 8)):
        t = i / rate
        beat = t % 0.5
        v = random.uniform(-1, 1) * math.exp(-beat * 30) * 0.35
        drums.append((v, v))
    write_wav(os.path.join(sound, "Music", "drums.wav"), rate, 2, drums)
    to_ogg(os.path.join(sound, "Music", "drums.wav"), os.path.join(sound, "Music", "drums.ogg"))
    chords(os.path.join(sound, "Music", "battle.wav"), rate, 0.5,
           [(220.0, 261.6, 329.6), (196.0, 246.9, 293.7), (174.6, 220.0, 261.6), (164.8, 207.7, 246.9)] * 2, 0.2)
    to_ogg(os.path.join(sound, "Music", "battle.wav"), os.path.join(sound, "Music", "battle.ogg"))

    def tone(path, seconds, freqs, amp, attack=0.005, release=0.05):
        n = int(rate * seconds)
        frames = []
        for i in range(n):
            t = i / rate
            f = freqs[min(len(freqs) - 1, int(t / seconds * len(freqs)))]
            frames.append((amp * envelope(t, seconds, attack, release) * math.sin(2 * math.pi * f * t),))
        write_wav(path, rate, 1, frames)

    sfx = os.path.join(sound, "Sfx")
    tone(os.path.join(sfx, "click.wav"), 0.08, [1200], 0.5, 0.002, 0.06)
    tone(os.path.join(sfx, "alert.wav"), 0.8, [880, 660, 880, 660], 0.45)
    tone(os.path.join(sfx, "coin1.wav"), 0.3, [988, 1319], 0.4)
    tone(os.path.join(sfx, "coin2.wav"), 0.3, [1047, 1397], 0.4)
    # A hum of whole cycles (110 Hz for one second) loops without a seam.
    hum = []
    for i in range(rate):
        t = i / rate
        v = sum(math.sin(2 * math.pi * 110 * k * t) / k for k in range(1, 6)) * 0.3
        hum.append((v,))
    write_wav(os.path.join(sfx, "hum.wav"), rate, 1, hum)
    # Clips for the clip player, inside the bundled tree.
    clips = os.path.join(ROOT, "BundleResources", "Sound")
    tone(os.path.join(clips, "beep.wav"), 0.3, [740], 0.4)
    tone(os.path.join(clips, "chime.wav"), 0.6, [523.3, 659.3, 784.0], 0.35)


if __name__ == "__main__":
    main()
