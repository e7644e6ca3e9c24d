#pragma once

#include "platform/qt/Dialog.h"

#include <filesystem>

// A MIDI file opened in the main window: imported as a new beat that no file holds yet, shown as a
// beat is after Open, with no name in the title; Save asks for one. A file that cannot be imported is
// refused with one box, and the window stays as it was; what the import left out is said in one box.
bool OpenMidiFile(platform::Dialog& dialog, const std::filesystem::path& file);
