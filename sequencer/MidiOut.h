#pragma once

#include "DrumEngine.h"

// Start (Song Position Pointer 0, then 0xFA) or Stop (0xFC) on the first frame a message can still
// take: the window's Start and Stop asking the source of an incoming clock to start or stop. Any thread.
// The notes and the clock a run sends come from the sequencer (SequencerCore.h).
void SendTransportMidi(DrumEngine& engine, bool start);
