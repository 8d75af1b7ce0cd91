#!/usr/bin/env python3
"""Writes the desk's short verdict sounds to resources/sounds/ (16-bit mono WAV, 22050 Hz).

Run it again only to change a sound; the WAV files are committed.
"""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 22050


def tone(freq, ms, volume=0.5, harmonics=(1.0,)):
    """A tone with a few harmonics and 8 ms ramps at both ends, so it starts and stops without a click."""
    count = int(RATE * ms / 1000)
    ramp = int(RATE * 0.008)
    norm = sum(harmonics)
    out = []
    for i in range(count):
        t = i / RATE
        value = sum(a * math.sin(2 * math.pi * freq * (k + 1) * t) for k, a in enumerate(harmonics)) / norm
        envelope = min(1.0, i / ramp, (count - 1 - i) / ramp)
        out.append(value * envelope * volume)
    return out


def silence(ms):
    return [0.0] * int(RATE * ms / 1000)


BRIGHT = (1.0, 0.45, 0.2)

SOUNDS = {
    # Two rising, clean notes: in.
    "accepted": tone(880, 90) + silence(20) + tone(1320, 150),
    # Two falling, rounder notes: the ticket may not enter.
    "refused": tone(392, 160, 0.55, (1.0, 0.5, 0.25)) + silence(40) + tone(294, 260, 0.55, (1.0, 0.5, 0.25)),
    # Three harsh pulses: the system failed, read again.
    "error": (tone(220, 90, 0.6, (1.0, 0.6, 0.45, 0.3)) + silence(50)) * 3 + tone(175, 220, 0.6, (1.0, 0.6, 0.45, 0.3)),
    # One soft knock-knock: scans no longer reach the desk.
    "paused": tone(660, 110, 0.35) + silence(70) + tone(660, 110, 0.35),
    # Two bright rising pairs, the second higher: in, but look at the ticket first. Brighter and longer than
    # "accepted", and starting on another note, so the two are never confused.
    "attention": tone(784, 70, 0.55, BRIGHT) + silence(15) + tone(1175, 110, 0.55, BRIGHT) + silence(60)
                 + tone(988, 70, 0.55, BRIGHT) + silence(15) + tone(1480, 140, 0.55, BRIGHT),
    # A slow three-note fall, hollow (odd harmonics): the server is gone and the desk decides alone.
    "offline": tone(1047, 180, 0.5, (1.0, 0.0, 0.35)) + silence(40) + tone(784, 180, 0.5, (1.0, 0.0, 0.35))
               + silence(40) + tone(523, 320, 0.5, (1.0, 0.0, 0.35)),
}


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources" / "sounds"
    folder.mkdir(parents=True, exist_ok=True)
    for name, samples in SOUNDS.items():
        with wave.open(str(folder / f"{name}.wav"), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


if __name__ == "__main__":
    main()
