/*
 * Carries the beat between the main window's session, pattern files and exported audio or MIDI,
 * and runs the row commands that change a track's name, length or kit sound. Files, exports and
 * the check for unsaved changes go through SavedBeatOf, so they see the same resolved sound files.
 * The state's patternFile, patternInFile and changedSinceSaved move together: opening and saving
 * set them, NoteWindowChange compares against them, and ShowTitle and MayLeave read them. Kit
 * edits copy the document, edit, then load sounds, and undo the edit when loading fails. The kit
 * menu must be built before its command runs, because it leaves the listed kit in the state.
 */
#include "PatternCommands.h"

#include "DialogProcs.h"
#include "KitsWindow.h"
#include "MainWindowState.h"
#include "MidiFileOpening.h"

#include "sequencer/BeatDocument.h"

#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/MidiFileExport.h"
#include "sequencer/StemExport.h"
#include "sequencer/PatternExport.h"
#include "sequencer/PatternFile.h"

#include "platform/WindowServices.h"
#include "platform/qt/Application.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace fs = std::filesystem;

namespace {

// Saving offers this filter alone; opening copies it and adds MIDI files, which can be imported
// but are not written by a pattern save.
const std::vector<platform::FileFilter> kPatternFilter{{.name = "Tamboro Patterns", .pattern = "*.tamboro"}};

fs::path WorkingFolder()
{
    // The overload taking an error code does not throw: when the working folder cannot be told,
    // the result is an empty path.
    std::error_code noWorkingFolder;
    return fs::current_path(noWorkingFolder);
}

std::vector<fs::path> KitFolders()
{
    // Without an engine there are no kit folders to search, and callers get an empty list instead
    // of having to test for null.
    return g_engine != nullptr ? g_engine->soundKitFolders : std::vector<fs::path>{};
}

} // namespace

std::string TrackFileToOpen(const std::string& typedName)
{
    // The working folder and kit folders are asked for on each call, so the same typed name can
    // resolve differently once either has changed.
    return ResolveSoundFile(typedName, WorkingFolder(), KitFolders());
}

Beat SavedBeatOf(const BeatDocument& document)
{
    // Works on a copy: the document keeps the names as they were typed, and only the returned beat
    // holds the resolved ones.
    Beat beat = document.beat;
    for (BeatTrack& track : beat.tracks)
        track.file = TrackFileToOpen(track.file);
    return beat;
}

bool OpenPatternFile(platform::Dialog& dialog, const fs::path& file)
{
    // Decided by the file's name before anything is read, so a MIDI file never reaches the pattern
    // reader and its import handles the window's state by itself.
    if (IsMidiFileName(file))
        return OpenMidiFile(dialog, file);
    // The result holds either the beat or the reason it could not be read. It is examined before
    // any state is touched, which is what leaves the window as it was on a refusal.
    const auto read = ReadPattern(file, KitFolders());
    if (const auto* reason = std::get_if<std::string>(&read)) {
        platform::ShowMessageBox(&dialog, "Cannot open " + file.string() + ":\n" + *reason, "Open Pattern");
        return false;
    }
    auto& state = dialog.procedureState<MainWindowState>();
    std::error_code error;
    // Made absolute so that a later change of the working folder does not make a plain save write
    // somewhere else.
    state.patternFile = fs::absolute(file, error);
    // Emptied before the document is replaced: NoteWindowChange returns early without it, so a
    // change noted during the replacement is not measured against the previous file's beat.
    state.patternInFile.reset();
    state.session->replace(DocumentOf(std::get<Beat>(read))); // a file opened starts a history of its own
    // Taken from the session's document rather than from the beat just read, so that anything the
    // conversion into a document alters does not count as an unsaved change.
    state.patternInFile = SavedBeatOf(state.session->document());
    state.changedSinceSaved = false;
    ShowTitle(dialog);
    return true;
}

bool SavePatternFile(platform::Dialog& dialog, const fs::path& file)
{
    // One snapshot serves both the write and the later comparison, so patternInFile is exactly
    // what was handed to the writer.
    const Beat beat = SavedBeatOf(SessionOf(dialog).document());
    // An empty reason means the file was written. On a failure the function returns before the
    // state changes, so the beat still counts as changed.
    const std::string reason = WritePattern(beat, file, WorkingFolder(), KitFolders());
    if (!reason.empty()) {
        platform::ShowMessageBox(&dialog, "Cannot save " + file.string() + ":\n" + reason, "Save Pattern");
        return false;
    }
    auto& state = dialog.procedureState<MainWindowState>();
    std::error_code error;
    // `file` may refer to state.patternFile itself, as when SavePatternCommand saves again under
    // the same name. The absolute path is built as a new value before the assignment, so the two
    // do not disturb each other.
    state.patternFile = fs::absolute(file, error);
    state.patternInFile = beat;
    state.changedSinceSaved = false;
    ShowTitle(dialog);
    return true;
}

bool OpenPatternCommand(platform::Dialog& dialog)
{
    if (g_engine != nullptr && g_engine->playing.load())
        return false; // opening changes the inputs that are locked while playing
    // A copy, since the shared filter list is constant and saving must not gain the MIDI entry.
    std::vector<platform::FileFilter> filters = kPatternFilter;
    filters.push_back({.name = "MIDI Files", .pattern = "*.mid"});
    const auto file = platform::OpenFileDialog(&dialog, filters);
    // False both when the dialog is cancelled and when the chosen file is refused.
    return file && OpenPatternFile(dialog, *file);
}

void SavePatternCommand(platform::Dialog& dialog, bool askForName)
{
    // With no pattern file yet, a plain save falls through to the dialog just as a save under a
    // new name does.
    const auto& current = dialog.procedureState<MainWindowState>().patternFile;
    if (current && !askForName) {
        SavePatternFile(dialog, *current);
        return;
    }
    if (const auto file = platform::SaveFileDialog(&dialog, kPatternFilter))
        SavePatternFile(dialog, *file);
}

namespace {

// What the window exports: its song once through in song mode, else the pattern shown four times.
std::pair<Beat, int> WhatToExport(platform::Dialog& dialog)
{
    const BeatDocument& document = SessionOf(dialog).document();
    // Exports take the document as it stands, saved or not, with track files resolved as a save
    // would resolve them.
    const Beat beat = SavedBeatOf(document);
    // Song mode with an empty song falls back to the shown pattern, so there is still something to
    // render.
    if (document.playSong && !beat.song.empty())
        return {beat, kDefaultSongExportLoops};
    return {BeatAlone(beat, document.shown), kDefaultExportLoops};
}

} // namespace

void ExportCommand(platform::Dialog& dialog)
{
    // The beat is held by value, so the worker renders from its own copy and does not read the
    // session's document.
    const auto [pattern, loops] = WhatToExport(dialog);
    // A pattern that gives nothing to export is refused before a name is asked for.
    if (const std::string refusal = ExportRefusal(pattern, loops); !refusal.empty()) {
        platform::ShowMessageBox(&dialog, refusal, "Export Audio");
        return;
    }
    // The order matters: the stems option refers to these entries by position, 0 and 1 being WAV
    // and FLAC. An entry put in front of them would shift what the option applies to.
    const std::vector<platform::FileFilter> filters{{.name = "WAV Files", .pattern = "*.wav"},
                                                    {.name = "FLAC Files", .pattern = "*.flac"},
                                                    {.name = "MIDI Files", .pattern = "*.mid"}};
    auto& state = dialog.procedureState<MainWindowState>();
    platform::SaveFileOption stems{.label = "S&tems", .checked = state.exportStems, .filters = {0, 1}};
    const auto file = platform::SaveFileDialog(&dialog, filters, &stems);
    if (!file)
        return;
    // Remembered only once a file is chosen; a cancelled dialog leaves the earlier choice in
    // place.
    state.exportStems = stems.checked;
    const fs::path patternFile = dialog.procedureState<MainWindowState>().patternFile.value_or(fs::path());
    // Rendered on a worker, so the window keeps painting; the beat, if one plays, goes on regardless.
    std::string failure;
    // The task captures locals by reference, and `failure` is read right after this call, so the
    // call must not return before the task has ended.
    platform::RunWithProgress(&dialog, "Export Audio", "Exporting " + fs::path(*file).filename().string() + "...",
                              [&](platform::TaskProgress& progress) {
                                  // The MIDI test comes first because the stems box can still be
                                  // ticked when a MIDI name is chosen: "beat.mid" with stems
                                  // ticked goes to ExportMidiFile, "beat.wav" with stems ticked to
                                  // ExportStems.
                                  const auto exporter = IsMidiFileName(*file) ? ExportMidiFile
                                                        : stems.checked      ? ExportStems
                                                                             : ExportPattern;
                                  failure = exporter(pattern, *file, loops,
                                                     {.progressed = [&](double done) { progress.fraction.store(done); },
                                                      .cancelled = &progress.cancelled,
                                                      .patternFile = patternFile});
                              });
    // A cancel comes back as a failure text too, but the user asked for it, so it gets no box.
    if (!failure.empty() && failure != kExportCancelled)
        platform::ShowMessageBox(&dialog, "Cannot export " + *file + ":\n" + failure, "Export Audio");
}

void ShowTitle(platform::Dialog& dialog)
{
    // The title grows from the right, each part put in front of the last. With "groove.tamboro"
    // changed, shown 0 and chosen 1, it becomes "*groove.tamboro - Pattern 1, then 2 - " followed
    // by the caption.
    const auto& state = dialog.procedureState<MainWindowState>();
    if (!state.session)
        return;
    const BeatDocument& document = state.session->document();
    const std::optional<int>& heardRow = state.session->heardRow();
    std::string title = MainDialogTemplate().caption; // the window's own
    // Patterns and song rows count from 0 in the document and from 1 in the title.
    const std::string shown = std::to_string(document.shown + 1);
    // A song row being heard wins over a queued pattern, and that wins over the plain count; a
    // lone pattern with nothing queued adds no text.
    if (heardRow)
        title = "Song row " + std::to_string(*heardRow + 1) + ", pattern " + shown + " - " + title;
    else if (document.chosen != document.shown)
        title = "Pattern " + shown + ", then " + std::to_string(document.chosen + 1) + " - " + title;
    else if (PatternCount(document.beat) > 1)
        title = "Pattern " + shown + " of " + std::to_string(PatternCount(document.beat)) + " - " + title;
    if (state.patternFile)
        title = (state.changedSinceSaved ? "*" : "") + state.patternFile->filename().string() + " - " + title;
    dialog.setTitle(title);
}

void NoteWindowChange(platform::Dialog& dialog)
{
    auto& state = dialog.procedureState<MainWindowState>();
    // Without an open file, or while one is being replaced, there is nothing to compare with, and
    // the flag keeps its value.
    if (!state.patternFile || !state.patternInFile || !state.session)
        return;
    // Compares whole beats instead of noting that an edit happened, so undoing back to the saved
    // beat removes the "*". Only the beat counts: showing another pattern or switching song mode
    // is kept in the document outside it and marks no change.
    const bool changed = SavedBeatOf(state.session->document()) != *state.patternInFile;
    // The title is set only when the answer flips, not on each edit.
    if (changed != state.changedSinceSaved) {
        state.changedSinceSaved = changed;
        ShowTitle(dialog);
    }
}

bool MayLeave(platform::Dialog& dialog)
{
    const auto& state = dialog.procedureState<MainWindowState>();
    if (!state.patternFile || !state.changedSinceSaved)
        return true;
    // Copied because a successful save assigns state.patternFile while this path is still in use
    // as its argument.
    const fs::path file = *state.patternFile;
    switch (platform::AskToSave(&dialog, "Save changes to " + file.filename().string() + "?", MainDialogTemplate().caption)) {
    case platform::SaveChoice::Save:
        return SavePatternFile(dialog, file);
    case platform::SaveChoice::Discard:
        return true;
    case platform::SaveChoice::Cancel:
        return false;
    }
    // Reached only by a value outside the three choices; the window then stays.
    return false;
}

namespace {

// What the track prompt asks, and what it was answered; the prompt is one box at a time.
struct TrackQuestion {
    std::string title;
    std::string question;
    // Holds the suggested text on the way in and the typed text on the way out; a cancel leaves
    // the suggestion untouched.
    std::string answer;
};
// The prompt's procedure is a plain function with no argument for its data, so it finds the
// question here. It points at a local of AskAboutTrack and is valid only while that prompt runs.
TrackQuestion* g_question = nullptr;

bool TrackPromptProc(platform::Dialog& prompt, platform::DialogMessage message, int command)
{
    if (message == platform::DialogMessage::Init) {
        prompt.setTitle(g_question->title);
        prompt.setText(IDC_PROMPT_LABEL, g_question->question);
        // The text field takes the question as its accessible name, so that a screen reader can
        // announce what is being asked.
        prompt.setAccessibleName(IDC_PROMPT_TEXT, g_question->question);
        prompt.setText(IDC_PROMPT_TEXT, g_question->answer);
        return true;
    }
    if (message != platform::DialogMessage::Command)
        return false;
    if (command == IDOK) {
        // Read before the prompt ends, while its controls still hold the text.
        g_question->answer = prompt.text(IDC_PROMPT_TEXT);
        prompt.end(IDOK);
        return true;
    }
    if (command == IDCANCEL) {
        prompt.end(IDCANCEL);
        return true;
    }
    return false;
}

// Asks one line about a track, `answer` filled in; nothing when cancelled.
std::optional<std::string> AskAboutTrack(platform::Dialog& window, const std::string& title, const std::string& question,
                                         const std::string& answer)
{
    TrackQuestion asked{.title = title, .question = question, .answer = answer};
    // The earlier pointer is kept and put back afterwards, so a prompt opened while another is up
    // would not leave the outer one pointing at a finished local.
    TrackQuestion* const outer = std::exchange(g_question, &asked);
    const int result = platform::Dialog::RunModal(TrackPromptTemplate(), &window, TrackPromptProc);
    g_question = outer;
    if (result != IDOK)
        return std::nullopt;
    return asked.answer;
}

// A typed length: a whole number from 1 to kStepsPerRow, spaces around it allowed; 0 when it is none.
int TypedLength(const std::string& text)
{
    // The spaces are cut off here because from_chars skips none. For " 12 " the first kept
    // position is 1 and the last is 2, which leaves "12".
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    // Empty or blank text must leave here, before the positions are used to form pointers.
    if (first == std::string::npos)
        return 0;
    int length = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // The parse has to use up the whole text: "12a" stops at the "a" and gives 0, as do "4.5" and
    // "+5". "-3" parses but falls below 1, and a number too large for an int comes back as an
    // error.
    const auto [stop, error] = std::from_chars(begin, end, length);
    if (error != std::errc() || stop != end || length < 1 || length > kStepsPerRow)
        return 0;
    return length;
}

} // namespace

void RenameTrackCommand(platform::Dialog& dialog, int track)
{
    BeatSession& session = SessionOf(dialog);
    // Tracks count from 1 here, so 0 or a number past the last track does nothing.
    if (track < 1 || track > TrackCount(session.document().beat))
        return;
    const std::string name = TrackName(session.document().beat, track);
    const std::string which = "Track " + std::to_string(track);
    // The current name is filled in, and confirming it unchanged makes no edit, so no empty step
    // enters the undo history.
    const auto typed = AskAboutTrack(dialog, "Rename " + which, which + "'s name (empty: its sound's):", name);
    // The track may have gone while the box was open (an undo from another window).
    if (!typed || *typed == name || track > TrackCount(session.document().beat))
        return;
    session.edit(which + " name change", -1, [&](BeatDocument& document) { RenameTrack(document, track, *typed); },
                 kTracksChanged | kMixChanged);
}

void TrackLengthCommand(platform::Dialog& dialog, int track)
{
    BeatSession& session = SessionOf(dialog);
    if (track < 1 || track > TrackCount(session.document().beat))
        return;
    const std::string which = "Track " + std::to_string(track);
    // The length belongs to the shown pattern; the same track can have another length in another
    // pattern.
    std::string typed = std::to_string(TrackLength(ShownPattern(session.document()), track));
    for (;;) {
        const auto answer = AskAboutTrack(dialog, which + " length", which + "'s steps in this pattern (1 to 16):", typed);
        // The track is checked again after each box, because the session can change while one is
        // open.
        if (!answer || track > TrackCount(session.document().beat))
            return;
        // TypedLength gives 0 for text that is no valid length, which makes the condition false
        // and leads to the message and another round.
        if (const int length = TypedLength(*answer)) {
            // Compared with the document as it is now, not as it was when the prompt opened; an
            // equal length ends the command without an edit.
            if (length != TrackLength(ShownPattern(session.document()), track))
                session.edit(which + " length change", -1,
                             [&](BeatDocument& document) { SetTrackLength(document, track, length); }, kCellsChanged);
            return;
        }
        platform::ShowMessageBox(&dialog, "A track's length is a whole number of steps from 1 to 16.", which + " length");
        typed = *answer; // asked again, with what was typed
    }
}

namespace {

bool Playing()
{
    // No engine counts as stopped.
    return g_engine != nullptr && g_engine->playing.load();
}

// Where a kit the beat names by a relative path is found: beside the open pattern file, else in the
// working folder, as sound files are.
fs::path KitBaseFolder(platform::Dialog& dialog)
{
    const auto& file = dialog.procedureState<MainWindowState>().patternFile;
    return file ? file->parent_path() : WorkingFolder();
}

// After an edit that changed what tracks play, their sounds load; a cancel takes the edit back, so the
// beat stays as it was with the sounds it had. Whether the edit stands.
bool LoadOrTakeBack(platform::Dialog& dialog, const BeatDocument& before, const std::function<bool()>& load)
{
    // Must be called directly after the edit, with the document copied just before it: undo takes
    // back the latest edit, so another one in between would be removed in its place.
    BeatSession& session = SessionOf(dialog);
    // This test also guards the undo below: with no edit kept, a cancelled load would otherwise
    // take back some earlier, unrelated edit.
    if (session.document() == before)
        return true; // nothing changed: no edit was kept, and nothing is to load
    if (load())
        return true;
    session.undo();
    return false;
}

// The "&" of a name, shown as itself in a menu rather than as a mnemonic.
std::string MenuText(const std::string& name)
{
    // "Kick & Snare" becomes "Kick && Snare", which the menu draws with a single "&".
    std::string text;
    for (const char c : name) {
        if (c == '&')
            text += '&';
        text += c;
    }
    return text;
}

} // namespace

void UseKitCommand(platform::Dialog& dialog, const DrumKit& kit)
{
    if (Playing()) {
        platform::ShowMessageBox(&dialog, "A kit is put onto the tracks while stopped: press Stop first.", "Use Kit");
        return;
    }
    BeatSession& session = SessionOf(dialog);
    // A full copy, not a reference, since the session's document changes under the edit and the
    // comparison needs its earlier state.
    const BeatDocument before = session.document();
    // Filled in by the edit's function and read after the load, to tell how many instruments did
    // not fit.
    KitUse use;
    session.edit("Use kit " + kit.name, -1,
                 [&](BeatDocument& document) { use = UseKit(document, kit, KitReference(kit.folder)); },
                 kTracksChanged | kFilesChanged | kMixChanged | kCellsChanged | kStepChanged);
    // When the edit was taken back the command ends here, so no message speaks of instruments left
    // out of a kit that is not in use.
    if (!LoadOrTakeBack(dialog, before, [&dialog] { return LoadSounds(dialog); }))
        return;
    if (use.leftOut > 0) {
        const std::string count = use.leftOut == 1 ? "1 instrument" : std::to_string(use.leftOut) + " instruments";
        platform::ShowMessageBox(&dialog,
                                 count + " of " + kit.name + " found no room: a beat has at most " + std::to_string(kMaxTracks) +
                                     " tracks.",
                                 "Use Kit");
    }
}

std::vector<platform::Dialog::MenuItem> SoundFromKitMenu(platform::Dialog& dialog, int track)
{
    auto& state = dialog.procedureState<MainWindowState>();
    // The previous menu's kit is dropped first, so that a menu which finds no kit leaves nothing
    // for SoundFromKitCommand to act on.
    state.rowMenuKit.reset();
    state.rowMenuKitReference.clear();
    const Beat& beat = state.session->document().beat;
    const int count = TrackCount(beat);
    // Read as the submenu opens, on the window's thread: a drumkit.xml reads in a few milliseconds.
    // The nearest kit track's kit, the one above first at a tie; a kit that cannot be read now gives way
    // to the next.
    std::vector<std::string> tried;
    // Walks outward from the track: for track 3 of 5 it looks at 3, then 2 and 4, then 1 and 5.
    // The farthest a track can be is count - 1, so the bound covers the whole beat, and a track
    // below 1 skips the search.
    for (int distance = 0; distance < count && !state.rowMenuKit && track >= 1; ++distance) {
        for (const int other : {track - distance, track + distance}) {
            // Near either end one side runs out before the other. The second test stops the track
            // below from replacing a kit just found above.
            if (other < 1 || other > count || state.rowMenuKit)
                continue;
            const std::string& kit = beat.tracks[static_cast<std::size_t>(other - 1)].kit;
            // A kit already tried is passed over, so one that is missing or unreadable is looked
            // for once, not once for each track that names it. This also covers distance 0, where
            // both sides are the same track.
            if (kit.empty() || std::find(tried.begin(), tried.end(), kit) != tried.end())
                continue;
            tried.push_back(kit);
            const fs::path folder = FindKitFolder(kit, KitBaseFolder(dialog));
            if (folder.empty())
                continue;
            if (auto read = ReadDrumKit(folder); std::holds_alternative<DrumKit>(read)) {
                state.rowMenuKit = std::get<DrumKit>(std::move(read));
                // Kept in the beat's own spelling, because the check marks below compare it as
                // text with the row's kit.
                state.rowMenuKitReference = kit;
            }
        }
    }
    if (!state.rowMenuKit) {
        if (const DrumKit* chosen = ChosenKit(dialog)) {
            // Copied into the state, so the menu's kit stays the same if another one is chosen
            // later.
            state.rowMenuKit = *chosen;
            state.rowMenuKitReference = KitReference(chosen->folder);
        }
    }
    if (!state.rowMenuKit) {
        // The first entry is a disabled line of text; only the second can be picked.
        return {{.text = "No kit chosen", .enabled = [] { return false; }},
                {.text = "Kits...", .keys = "Ctrl+K", .command = IDM_KITS}};
    }
    const DrumKit& kit = *state.rowMenuKit;
    std::vector<platform::Dialog::MenuItem> items;
    items.push_back({.text = MenuText(kit.name), .enabled = [] { return false; }}); // which kit they are of
    // Null for a track outside the beat: the instruments are still listed, but none is checked.
    const BeatTrack* row = track >= 1 && track <= count ? &beat.tracks[static_cast<std::size_t>(track - 1)] : nullptr;
    const bool playsThisKit = row != nullptr && row->kit == state.rowMenuKitReference;
    // Stops at the number of commands set aside for this menu, so instruments beyond it get no
    // entry and the ids stay within their range.
    for (std::size_t i = 0; i < kit.instruments.size() && i < static_cast<std::size_t>(kSoundFromKitCommands); ++i) {
        // The id carries the instrument's place in the kit: the third entry under the kit's name
        // is IDM_SOUND_FROM_KIT + 2. That place is an index into rowMenuKit, so the kit must stay
        // as listed until the command has run.
        items.push_back({.text = MenuText(kit.instruments[i].name), .command = IDM_SOUND_FROM_KIT + static_cast<int>(i),
                         .checked = playsThisKit && row->instrument == kit.instruments[i].name});
    }
    return items;
}

void SoundFromKitCommand(platform::Dialog& dialog, int track, int instrument)
{
    auto& state = dialog.procedureState<MainWindowState>();
    BeatSession& session = SessionOf(dialog);
    // Checked again here, since playing may have started or the track gone after the menu was
    // built; the command then does nothing and shows no box.
    if (Playing() || !state.rowMenuKit || track < 1 || track > TrackCount(session.document().beat) || instrument < 0 ||
        instrument >= static_cast<int>(state.rowMenuKit->instruments.size()))
        return;
    const DrumKit kit = *state.rowMenuKit; // the menu's: a later menu may read another
    const std::string reference = state.rowMenuKitReference;
    // Refers into the local copy, which outlives both the edit and the load.
    const KitInstrument& chosen = kit.instruments[static_cast<std::size_t>(instrument)];
    const BeatDocument before = session.document();
    session.edit("Track " + std::to_string(track) + " sound from kit", -1,
                 [&](BeatDocument& document) { SetTrackInstrument(document, track, kit, reference, chosen); },
                 kFilesChanged | kMixChanged | kTracksChanged);
    // Only this track's sound is loaded, unlike a whole kit's. Nothing follows that depends on
    // whether the edit stood, so the result is not used.
    LoadOrTakeBack(dialog, before, [&dialog, track] { return LoadTrackSound(dialog, track); });
}
