/*
 * Turns a MIDI file into the beat the main window shows; the import yields either a reason text or
 * a MidiImport, and only the latter reaches the session.
 */
#include "MidiFileOpening.h"

#include "MainWindowState.h"
#include "PatternCommands.h"

#include "sequencer/MidiFileImport.h"

#include "platform/WindowServices.h"

bool OpenMidiFile(platform::Dialog& dialog, const std::filesystem::path& file)
{
    const auto imported = ImportMidiFile(file);
    // Returning here, before any state is touched, keeps the open beat and its file.
    if (const auto* reason = std::get_if<std::string>(&imported)) {
        platform::ShowMessageBox(&dialog, "Cannot open " + file.string() + ":\n" + *reason, "Open MIDI File");
        return false;
    }
    const MidiImport& import = std::get<MidiImport>(imported);
    auto& state = dialog.procedureState<MainWindowState>();
    // Otherwise the imported beat would stay tied to the previously open file.
    state.patternFile.reset();
    state.patternInFile.reset();
    state.session->replace(DocumentOf(import.beat)); // a history of its own, as a file opened starts
    state.changedSinceSaved = false;
    ShowTitle(dialog);
    // A partial import still counts as success, so this box comes after the beat is in place.
    if (!import.notice.empty())
        platform::ShowMessageBox(&dialog, file.filename().string() + " is open, but not all of it:\n" + import.notice,
                                 "Open MIDI File");
    return true;
}
