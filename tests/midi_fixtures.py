#!/usr/bin/python3
"""Writes the MIDI files the import tests open, with mido, into the folder named by the one argument.

Exits 77 when mido is missing (Debian's python3-mido), which the tests read as skipped. The files that
should be refused are mido's own output with bytes cut or changed, each as the file's name says.
"""
import os
import struct
import sys

try:
    import mido
except ImportError:
    sys.exit(77)

out = sys.argv[1]
DRUMS = 9  # channel 10


def track(events, name=None):
    """A track of (tick, message) pairs, each note-on given its note-off half a step later."""
    timed = []
    for tick, message in events:
        timed.append((tick, message))
    timed.sort(key=lambda pair: pair[0])
    result = mido.MidiTrack()
    if name:
        result.append(mido.MetaMessage('track_name', name=name, time=0))
    now = 0
    for tick, message in timed:
        result.append(message.copy(time=tick - now))
        now = tick
    return result


def notes(tpq, hits, channel=DRUMS, bar_offset=0):
    """(step, note, velocity) at 1/16 steps, or (tick, note, velocity, 'tick') at a tick, as events."""
    step = tpq // 4
    events = []
    for hit in hits:
        if len(hit) == 4:
            at, note, velocity, _ = hit
        else:
            at = round(hit[0] * step)
            note, velocity = hit[1], hit[2]
        at += bar_offset
        events.append((at, mido.Message('note_on', channel=channel, note=note, velocity=velocity)))
        # A note-on of velocity 0 as its end, as most programs write it: running status carries it.
        events.append((at + step // 2, mido.Message('note_on', channel=channel, note=note, velocity=0)))
    return events


def end_at(tick):
    return (tick, mido.MetaMessage('end_of_track'))


def save(name, midi):
    midi.save(os.path.join(out, name))


def with_end(events, tick):
    """The events, and the track's end at `tick` (mido puts one after the last event otherwise)."""
    ordered = track([e for e in events])
    last = sum(m.time for m in ordered)
    ordered.append(mido.MetaMessage('end_of_track', time=tick - last))
    return ordered


# Five bars of 4/4 at 100 BPM, A A B A A, in one track (type 0), every note after the first of a
# kind carried by running status.
def bar_a(offset):
    return notes(480, [(0, 36, 100), (8, 36, 100), (4, 38, 90), (12, 38, 90)] +
                 [(s, 42, 70) for s in range(0, 16, 2)], bar_offset=offset)


def bar_b(offset):
    return notes(480, [(0, 36, 100), (6, 36, 100), (10, 36, 100), (4, 38, 127), (12, 38, 127)], bar_offset=offset)


bar = 480 * 4
events = [(0, mido.MetaMessage('set_tempo', tempo=600000))]
for index, make in enumerate([bar_a, bar_a, bar_b, bar_a, bar_a]):
    events += make(index * bar)
midi = mido.MidiFile(type=0, ticks_per_beat=480)
midi.tracks.append(with_end(events, 5 * bar))
save('bars.mid', midi)
data = open(os.path.join(out, 'bars.mid'), 'rb').read()
assert data.count(bytes([0x99])) < 5, 'mido wrote no running status'

# Type 1 at 96 ticks a quarter and 90 BPM: the tempo track, the drums in two tracks, and a bass line on
# channel 1 that is no part of them.
midi = mido.MidiFile(type=1, ticks_per_beat=96)
midi.tracks.append(track([(0, mido.MetaMessage('set_tempo', tempo=666667)),
                          (0, mido.MetaMessage('time_signature', numerator=4, denominator=4))], name='Tempo'))
midi.tracks.append(track(notes(96, [(0, 36, 110), (8, 36, 110), (0, 49, 120)]), name='Kick and crash'))
midi.tracks.append(track(notes(96, [(s, 75, 60) for s in (2, 6, 10, 14)] + [(4, 40, 100), (12, 40, 100)]) +
                         notes(96, [(0, 40, 80), (8, 43, 80)], channel=0), name='Claves, snare, bass'))
save('type1.mid', midi)

# No tempo (120), a bar of 4/4, two of 3/4, one of 7/8 and one of 5/4 (20 steps: 16 and 4): a kick
# on each bar's first step and a snare on its last.
midi = mido.MidiFile(type=1, ticks_per_beat=960)
meters = [(4, 4), (3, 4), (3, 4), (7, 8), (5, 4)]
events, tick = [], 0
for numerator, denominator in meters:
    steps = numerator * 16 // denominator
    events.append((tick, mido.MetaMessage('time_signature', numerator=numerator, denominator=denominator)))
    events += notes(960, [(0, 36, 100), (steps - 1, 38, 100)], bar_offset=tick)
    tick += steps * 240
midi.tracks.append(with_end(events, tick))
save('meters.mid', midi)

# Notes off the grid, at 960 ticks a quarter (240 a step): the kick 30 % late on step 0, the snare 20 %
# early on step 4, the hat half a step late on step 7 (step 8, half a step early), and a kick 60 % into
# bar 1's last step (bar 2's first, 40 % early).
midi = mido.MidiFile(type=0, ticks_per_beat=960)
midi.tracks.append(with_end(notes(960, [(72, 36, 37, 'tick'), (4 * 240 - 48, 38, 64, 'tick'),
                                        (7 * 240 + 120, 42, 90, 'tick'), (15 * 240 + 144, 36, 50, 'tick')]), 2 * 3840))
save('nudge.mid', midi)

# Rolls, 240 ticks a step: the snare two hits on step 0, three on step 4, four on step 8 and three
# (a tick or three off even) on step 14; the hat two on step 2, a quarter of a step late; and a kick
# flam on step 12, whose second note has no room.
rolls = [(0, 38, 100, 'tick'), (120, 38, 100, 'tick'),
         (960, 38, 90, 'tick'), (1040, 38, 90, 'tick'), (1120, 38, 90, 'tick'),
         (1920, 38, 80, 'tick'), (1980, 38, 80, 'tick'), (2040, 38, 80, 'tick'), (2100, 38, 80, 'tick'),
         (3360, 38, 70, 'tick'), (3443, 38, 70, 'tick'), (3520, 38, 70, 'tick'),
         (540, 42, 60, 'tick'), (660, 42, 60, 'tick'),
         (2880, 36, 110, 'tick'), (2890, 36, 110, 'tick')]
midi = mido.MidiFile(type=0, ticks_per_beat=960)
midi.tracks.append(with_end(notes(960, rolls), 3840))
save('rolls.mid', midi)

# Twenty bars, each its own: a kick on step (bar mod 16), and from bar 17 a snare on step 15 too.
events = []
for index in range(20):
    hits = [(index % 16, 36, 100)] + ([(15, 38, 100)] if index >= 16 else [])
    events += notes(960, hits, bar_offset=index * 3840)
midi = mido.MidiFile(type=0, ticks_per_beat=960)
midi.tracks.append(with_end(events, 20 * 3840))
save('many-bars.mid', midi)

# Files to refuse.
valid = open(os.path.join(out, 'bars.mid'), 'rb').read()
header, body = valid[:14], valid[14:]
assert body[:4] == b'MTrk'


def write(name, data):
    with open(os.path.join(out, name), 'wb') as file:
        file.write(data)


write('smpte.mid', header[:12] + bytes([0xE7, 0x28]) + body)  # 25 frames a second, 40 ticks a frame
midi = mido.MidiFile(type=2, ticks_per_beat=480)
midi.tracks.append(track(notes(480, [(0, 36, 100)])))
midi.tracks.append(track(notes(480, [(0, 38, 100)])))
save('type2.mid', midi)
write('not-midi.mid', b'RIFF\x24\x00\x00\x00WAVEfmt ' + bytes(40))
write('empty.mid', b'')
write('cut-in-a-chunk-header.mid', valid[:14 + 5])
length = struct.unpack('>I', body[4:8])[0]
write('length-past-the-end.mid', header + b'MTrk' + struct.pack('>I', length + 1000) + body[8:])
# A track whose last event stops after its note number.
write('cut-in-an-event.mid', header + b'MTrk' + struct.pack('>I', 3) + bytes([0x00, 0x99, 0x24]))
# A text event that claims 127 bytes of a track of 8.
write('event-past-the-track.mid', header + b'MTrk' + struct.pack('>I', 8) + bytes([0x00, 0xFF, 0x01, 0x7F]) + b'abcd')
write('a-track-missing.mid', header[:10] + struct.pack('>H', 2) + header[12:] + body)
midi = mido.MidiFile(type=0, ticks_per_beat=480)
midi.tracks.append(track([(0, mido.MetaMessage('set_tempo', tempo=500000))]))
save('no-notes.mid', midi)


# A sysex message of `size` bytes beside a kick: just over and just under 1 MiB of events in all.
def with_sysex(name, size):
    midi = mido.MidiFile(type=0, ticks_per_beat=480)
    midi.tracks.append(track([(0, mido.Message('sysex', data=bytes(size)))] + notes(480, [(0, 36, 100)])))
    save(name, midi)


with_sysex('over-a-mebibyte.mid', 1024 * 1024)
with_sysex('under-a-mebibyte.mid', 1024 * 1024 - 64)
