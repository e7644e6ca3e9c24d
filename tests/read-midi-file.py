#!/usr/bin/python3
"""Prints what a MIDI file holds, read with mido, one line an item, every tick counted from the start:
    file TYPE TICKS_PER_BEAT
    track NAME                     (each track chunk, its name from its first track-name event)
    note_on|note_off TICK CHANNEL NOTE VELOCITY
    tempo TICK MICROSECONDS
    time_signature TICK NUMERATOR DENOMINATOR CLOCKS THIRTY_SECONDS
    end TICK
    other TICK TYPE
Exits 77 where mido is not installed, 1 where the file cannot be read."""
import sys

try:
    import mido
except ImportError:
    print("python3-mido is not installed", file=sys.stderr)
    sys.exit(77)

try:
    midi = mido.MidiFile(sys.argv[1])
except Exception as error:  # mido raises several kinds for a bad file
    print(f"cannot read {sys.argv[1]}: {error}", file=sys.stderr)
    sys.exit(1)

print("file", midi.type, midi.ticks_per_beat)
for track in midi.tracks:
    names = [message.name for message in track if message.type == "track_name"]
    print("track", names[0] if names else "")
    tick = 0
    for message in track:
        tick += message.time
        if message.type in ("note_on", "note_off"):
            print(message.type, tick, message.channel, message.note, message.velocity)
        elif message.type == "set_tempo":
            print("tempo", tick, message.tempo)
        elif message.type == "time_signature":
            print("time_signature", tick, message.numerator, message.denominator,
                  message.clocks_per_click, message.notated_32nd_notes_per_beat)
        elif message.type == "end_of_track":
            print("end", tick)
        elif message.type != "track_name":
            print("other", tick, message.type)
