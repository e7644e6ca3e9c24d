#include "DialogProcs.h"
#include "MainWindowState.h"
#include "MixerWindow.h"
#include "PatternCommands.h"
#include "Playhead.h"
#include "SongWindow.h"
#include "StepEditor.h"
#include "WindowPattern.h"

#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/MidiOut.h"

#include "platform/WindowServices.h"
#include "platform/qt/Application.h"

#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr const char* kHelpText =
    "Tamboro is a basic drum machine and is pretty simple to use.\n\n"
    "It creates sound by playing .wav files based on a pattern you create.\n"
    "You create patterns by checking the boxes below each .wav file to turn the sound on for that beat.\n"
    "Each box corresponds to a beat of a 16-beat sequence.\n"
    "You can make the sequences shorter by changing the 'Beats/Pattern' to a number below 16 and can change "
    "the tempo and note duration per beat.\n"
    "You can only make changes to the speed and select different .wav files while the beat is not playing.\n"
    "The start and stop buttons let you control that.\n"
    "You can, however, edit the pattern while the beat is playing.";

// The inputs that are locked while a pattern plays, in the order they are switched.
constexpr std::array kPlaybackInputs{IDC_RESOLUTION, IDC_BEATS,   IDC_BPM,     IDC_FILE1,   IDC_FILE2,  IDC_FILE3,
                                     IDC_FILE4,      IDC_BROWSE1, IDC_BROWSE2, IDC_BROWSE3, IDC_BROWSE4};



void Leave(platform::Dialog& dialog, int command)
{
    if (auto& mixer = dialog.procedureState<MainWindowState>().mixer)
        mixer->destroyWindow();
    if (auto& song = dialog.procedureState<MainWindowState>().songWindow)
        song->destroyWindow();
    if (auto& editor = dialog.procedureState<MainWindowState>().stepEditor)
        editor->destroyWindow();
    if (command == IDC_EXIT) {
        dialog.destroyWindow();
    } else {
        platform::PostQuit();
    }
    g_engine->quit.store(true);
    g_engine->WakeClock();
}

// Runs `loads` off the window's thread, so that it paints and answers meanwhile; after a moment a
// progress box shows how far they have got, and its Cancel (or `cancelled`, set by the window) stops
// them. False when they were stopped.
bool RunLoads(platform::Dialog& dialog, const std::vector<SoundLoad*>& loads, std::atomic<bool>& cancelled,
              const std::string& label)
{
    auto& state = dialog.procedureState<MainWindowState>();
    state.loadsUnderWay += 1;
    platform::RunWithProgress(&dialog, "Loading Sounds", label, [&](platform::TaskProgress& progress) {
        const double count = static_cast<double>(loads.size());
        for (std::size_t i = 0; i < loads.size() && !cancelled.load(); ++i) {
            RunSoundLoad(*loads[i], {.progressed = [&](double done) {
                                         progress.fraction.store((static_cast<double>(i) + done) / count);
                                         if (progress.cancelled.load())
                                             cancelled.store(true);
                                     },
                                     .cancelled = &cancelled});
        }
        if (progress.cancelled.load())
            cancelled.store(true);
    });
    state.loadsUnderWay -= 1;
    // What was asked for while the sounds loaded comes now, in order, once the command that loaded is done.
    if (state.loadsUnderWay == 0 && !state.startUnderWay) {
        if (std::exchange(state.deferredStart, false))
            dialog.postCommand(IDC_START);
        if (const auto leave = std::exchange(state.deferredLeave, std::nullopt))
            dialog.postCommand(*leave);
    }
    return !cancelled.load();
}

// Loads the tracks' files as their boxes name them, with their mix's shape, off the window's thread.
// False when the user cancelled: the tracks keep the sounds they had.
bool LoadTracks(platform::Dialog& dialog, const std::vector<int>& tracks)
{
    auto& state = dialog.procedureState<MainWindowState>();
    std::vector<SoundLoad> loads;
    loads.reserve(tracks.size());
    for (const int track : tracks) {
        SampleSlot& slot = *g_engine->slots[static_cast<std::size_t>(track - 1)];
        slot.fileName = dialog.text(kTrackControls[track - 1].fileBox);
        slot.shape = ShapeOf(state.mixes[static_cast<std::size_t>(track - 1)]);
        if (slot.fileName.size() > kMaxPathBytes)
            slot.wave = WaveFile{};
        else
            slot.wave = LoadWave(TrackFileToOpen(slot.fileName));
        loads.push_back(BeginSoundLoad(slot, g_engine->audio.get()));
    }
    std::vector<SoundLoad*> running;
    for (SoundLoad& load : loads)
        running.push_back(&load);
    std::atomic<bool> cancelled = false;
    const bool done = RunLoads(dialog, running, cancelled, tracks.size() == 1 ? "Loading track " + std::to_string(tracks[0]) + "'s sound..." : "Loading the sounds...");
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!done)
            loads[i].loaded.cancelled = true;
        FinishSoundLoad(*g_engine->slots[static_cast<std::size_t>(tracks[i] - 1)], std::move(loads[i]), g_engine->audio.get());
    }
    return done;
}

void Start(platform::Dialog& dialog)
{
    DrumEngine& engine = *g_engine;
    // A step that began before Stop may still be triggering its voices: let it end before the voices are
    // rebuilt. A trigger that failed shows no box on the way; SayNoteFailure says it on this thread.
    platform::ProcessEventsUntil([&engine] { return !engine.stepBusy.load(); });

    const StartSettings settings = StartSettingsFromWindow(dialog);
    engine.play.edit([&](PlaySnapshot& play) {
        play.length = settings.length;
        play.beatsPerMinute = settings.tempo;
    });
    if (engine.play.draft().length == 0) {
        platform::ShowMessageBox(&dialog, kZeroLengthRefusal, "Stupid Human");
        return;
    }
    if (engine.play.draft().beatsPerMinute == 0) {
        platform::ShowMessageBox(&dialog, kZeroTempoRefusal, "Stupid Human");
        return;
    }
    // The output closes while stopped; reopen it before the first step needs it. Without it the
    // pattern runs silently, and the output is tried again until it answers.
    if (engine.audio && audio::Failed(engine.audio->resumeOutput())) {
        platform::ShowMessageBox(&dialog, "Unable to open the audio output:\n" + engine.audio->errorText(),
                                 "Error Initializing Audio");
    }
    if (!LoadSounds(dialog))
        return; // cancelled: nothing starts

    if (settings.resolution)
        engine.play.edit([&](PlaySnapshot& play) { play.stepsPerBeat = kResolutions[*settings.resolution].stepsPerBeat; });

    for (const int id : kPlaybackInputs)
        dialog.disable(id);
    dialog.enable(IDC_STOP);
    dialog.disable(IDC_START);

    // A song plays from row 1's step 0; a pattern from its step 1.
    engine.stepCounter.store(PlaysSong(engine.play.draft()) ? 0 : 1);
    engine.runs.fetch_add(1);
    engine.playing.store(true);
    engine.WakeClock();
    // The clock may have closed the output again just before `playing` was set; it never does after.
    if (engine.audio)
        engine.audio->resumeOutput();
    if (auto& playhead = dialog.procedureState<MainWindowState>().playhead)
        playhead->watch();
}

// The tempo box is greyed while another program's clock gives the tempo.
void GreyFollowedTempo(platform::Dialog& dialog)
{
    if (g_engine->sync == SyncSource::Midi || g_engine->followedTempo.load() > 0)
        dialog.disable(IDC_BPM);
}

void StopFollowingPatterns(platform::Dialog& dialog);

void Stop(platform::Dialog& dialog)
{
    g_engine->playing.store(false);
    g_engine->WakeClock();
    if (auto& playhead = dialog.procedureState<MainWindowState>().playhead)
        playhead->clear(g_engine->runs.load());
    for (int track = 1; track <= kTrackCount; ++track)
        StopNote(track);
    for (const int id : kPlaybackInputs)
        dialog.enable(id);
    GreyFollowedTempo(dialog);
    dialog.disable(IDC_STOP);
    dialog.enable(IDC_START);
    StopFollowingPatterns(dialog);
    SayNoteFailure(*g_engine);
}

// While another program's clock leads, Start and Stop start and stop it too: its transport, or the
// MIDI clock's source through Start and Stop on midi_out.
void StartSource(DrumEngine& engine)
{
    if (!engine.audio || !engine.playing.load())
        return;
    if (engine.sync == SyncSource::Jack)
        engine.audio->startTransport();
    else if (engine.sync == SyncSource::Midi)
        SendTransportMidi(engine, true);
}

void StopSource(DrumEngine& engine)
{
    if (engine.audio && engine.sync == SyncSource::Jack)
        engine.audio->stopTransport();
    else if (engine.audio && engine.sync == SyncSource::Midi)
        SendTransportMidi(engine, false);
}

// The source started by itself: the window shows the pattern playing, with the settings it shows.
void SourceStarted(platform::Dialog& dialog)
{
    if (!g_engine->playing.load() || !dialog.isControlEnabled(IDC_START))
        return;
    const StartSettings settings = StartSettingsFromWindow(dialog);
    g_engine->play.edit([&](PlaySnapshot& play) {
        if (settings.length != 0)
            play.length = settings.length;
        if (settings.resolution)
            play.stepsPerBeat = kResolutions[*settings.resolution].stepsPerBeat;
    });
    for (const int id : kPlaybackInputs)
        dialog.disable(id);
    dialog.enable(IDC_STOP);
    dialog.disable(IDC_START);
}

void ShowFollowedTempo(platform::Dialog& dialog)
{
    const long tempo = std::lround(g_engine->followedTempo.load());
    if (tempo <= 0)
        return;
    // The box shows the source's tempo; that is not an edit of the pattern.
    auto& state = dialog.procedureState<MainWindowState>();
    const bool showing = std::exchange(state.showingPattern, true);
    dialog.setText(IDC_BPM, std::to_string(tempo));
    state.showingPattern = showing;
    dialog.disable(IDC_BPM);
}

// With JACK's output another program may start a run at any moment: a sound named by Browse or a drop is
// loaded at once, so that such a run plays it. A typed name waits for Start or Open, as with any output.
void ReadyTrackForOtherPrograms(platform::Dialog& dialog, int track)
{
    if (g_engine->outputKind == audio::OutputKind::Jack && !g_engine->playing.load())
        LoadTracks(dialog, {track});
}

// Opens the output for a sound heard on its own, and has the step clock close it again a while after.
bool ReadyToHear(DrumEngine& engine)
{
    if (!engine.audio)
        return false;
    engine.soundsHeard.fetch_add(1); // before the output opens: a closing under way sees it and stays
    engine.WakeClock();
    return !audio::Failed(engine.audio->resumeOutput());
}

// Plays track `track`'s sound at once, with its level and pan, as a pad on midi_in does, whether the
// pattern plays or not. A track with nothing loaded, or another file than its box names, loads it
// first; a file that cannot be loaded is said once, in the box loading always gives, and not again
// while the box names it.
void HearTrack(platform::Dialog& dialog, int track)
{
    DrumEngine& engine = *g_engine;
    auto& state = dialog.procedureState<MainWindowState>();
    SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
    const std::string named = dialog.text(kTrackControls[track - 1].fileBox);
    std::string& unheard = state.unheardFiles[static_cast<std::size_t>(track - 1)];
    if (slot.voice == nullptr || slot.fileName != named) {
        if (unheard == named)
            return;
        ApplyMix(engine, state.feel, state.mixes); // the voice takes its gains as it is made
        if (!LoadTracks(dialog, {track}))
            return;
        if (slot.voice == nullptr) {
            unheard = named;
            return;
        }
    }
    unheard.clear();
    if (!ReadyToHear(engine))
        return;
    const std::int64_t frame = engine.audio->firstPlaceableFrame();
    const std::array<bool, kTrackCount> choked = ChokedBy(engine.play.draft(), track);
    for (int other = 1; other <= kTrackCount; ++other) {
        if (choked[static_cast<std::size_t>(other - 1)])
            ChokeNote(other, frame, audio::VoiceLane::Others);
    }
    PlayNote(track, frame, 1.0f, audio::VoiceLane::Others);
}

// A sound picked in Browse's list is heard at once, at the track's level and pan; one that cannot be
// loaded is passed over without a word, as the list moves on. It loads off the window's thread; a pick
// made meanwhile stops that load and is heard instead.
void HearPickedNow(platform::Dialog& dialog, int track, const std::string& path)
{
    DrumEngine& engine = *g_engine;
    auto& state = dialog.procedureState<MainWindowState>();
    if (!state.preview)
        state.preview = std::make_unique<SampleSlot>();
    SampleSlot& preview = *state.preview;
    WaveFile wave = LoadWave(path);
    if (wave.channels < audio::kMinVoiceChannels || wave.channels > audio::kMaxVoiceChannels || !ReadyToHear(engine))
        return;
    preview.fileName = path;
    preview.wave = std::move(wave);
    const StereoGains gains = TrackGains(state.mixes, track);
    SetOutputGains(preview, gains.left, gains.right);
    SoundLoad load = BeginSoundLoad(preview, engine.audio.get());
    state.previewCancelled.store(false);
    if (!RunLoads(dialog, {&load}, state.previewCancelled, "Loading " + std::filesystem::path(path).filename().string() + "..."))
        load.loaded.cancelled = true;
    else if (!load.loaded.problem.empty())
        return;
    FinishSoundLoad(preview, std::move(load), engine.audio.get());
    if (preview.fileName == path)
        SoundOnce(preview, engine.audio->firstPlaceableFrame(), 1.0f, audio::VoiceLane::Others);
}

void HearPicked(platform::Dialog& dialog, int track, const std::string& path)
{
    auto& state = dialog.procedureState<MainWindowState>();
    state.pickedToHear = path;
    if (state.previewUnderWay) {
        state.previewCancelled.store(true);
        return;
    }
    state.previewUnderWay = true;
    while (auto picked = std::exchange(state.pickedToHear, std::nullopt))
        HearPickedNow(dialog, track, *picked);
    state.previewUnderWay = false;
}

void Browse(platform::Dialog& dialog, int track)
{
    const auto hear = [&dialog, track](const std::string& path) { HearPicked(dialog, track, path); };
    if (const auto path = platform::OpenFileDialog(&dialog, {{.name = "WAV Files", .pattern = "*.WAV"}}, hear)) {
        dialog.setText(kTrackControls[track - 1].fileBox, *path);
        ReadyTrackForOtherPrograms(dialog, track);
    }
}

// The track a control belongs to: its file box, its Browse button or a cell of its row; 0 for none.
int TrackOfControl(int id)
{
    for (int track = 1; track <= kTrackCount; ++track) {
        const TrackControls& controls = kTrackControls[track - 1];
        if (id == controls.fileBox || id == controls.browseButton ||
            (id >= CellId(track, 0) && id <= CellId(track, kStepsPerRow - 1)))
            return track;
    }
    return 0;
}

// A pattern file dropped anywhere opens; a sound dropped on a track's box, button or row becomes its
// file, judged at Start like a typed one (with JACK's output, at once too). Both change inputs that are
// locked while playing.
void DropFile(platform::Dialog& dialog, int target)
{
    if (g_engine->playing.load())
        return;
    const std::filesystem::path file = dialog.droppedFile();
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".tamboro") {
        if (OpenPatternFile(dialog, file))
            ReadyForOtherPrograms(dialog);
    } else if (const int track = TrackOfControl(target)) {
        dialog.setText(kTrackControls[track - 1].fileBox, file.string());
        ReadyTrackForOtherPrograms(dialog, track);
    }
}

// Keeps the engine's copy of the cells, which the step clock reads, as the window shows them.
void MirrorCell(platform::Dialog& dialog, int id)
{
    // A pattern being put in is handed over whole once it is in, not once a cell.
    if (id >= IDC_CELL_FIRST && id <= IDC_CELL_LAST && !dialog.procedureState<MainWindowState>().showingPattern) {
        PublishPatterns(dialog);
        ShowStepMarks(dialog); // a checked cell shows its velocity
    }
}

// Stopped, the pattern queued to play next is shown, and so is the song's place no longer.
void StopFollowingPatterns(platform::Dialog& dialog)
{
    auto& state = dialog.procedureState<MainWindowState>();
    state.heardRow.reset();
    if (state.chosen != state.shown)
        ShowCells(dialog, state.chosen);
    state.chosen = state.shown;
    PublishPatterns(dialog);
    ShowTitle(dialog);
    ShowSongInSongWindow(dialog);
}

// Edits of the other windows' controls, kept apart from the main window's: changes of one control in a
// row make one edit, and no two windows' controls share a key.
constexpr int kMixerEdits = 100000;
constexpr int kSongEdits = 200000;
constexpr int kStepEdits = 300000;

int EditKey(int window, int control)
{
    return control >= 0 ? window + control : -1;
}

// What a change of control `id` is, as Undo and Redo name it.
std::string WhatChanged(int id)
{
    if (id >= IDC_CELL_FIRST && id <= IDC_CELL_LAST)
        return "Step change";
    for (int track = 1; track <= kTrackCount; ++track) {
        if (id == kTrackControls[track - 1].fileBox)
            return "Track " + std::to_string(track) + " file change";
    }
    switch (id) {
    case IDC_BPM:
        return "Tempo change";
    case IDC_BEATS:
        return "Length change";
    case IDC_RESOLUTION:
        return "Resolution change";
    default:
        return "Change";
    }
}

// A box typed in: its changes in a row are one edit, made once the typing is done.
bool IsTextBox(int id)
{
    return id == IDC_BPM || id == IDC_BEATS ||
           std::ranges::any_of(kTrackControls, [id](const TrackControls& track) { return track.fileBox == id; });
}

// The commands that touch no sound: they go on while sounds load.
bool GoesOnWhileLoading(int command)
{
    switch (command) {
    case IDC_ABOUT:
    case IDC_HELP:
    case IDM_SAVE:
    case IDM_SAVE_AS:
    case IDM_MIXER:
    case IDM_MIX_CHANGED:
    case IDM_SONG:
    case IDM_SONG_CHANGED:
    case IDM_STEP_CHANGED:
    case IDM_SYNC_TEMPO:
        return true;
    default:
        return false;
    }
}

void RunStart(platform::Dialog& dialog)
{
    auto& state = dialog.procedureState<MainWindowState>();
    state.startUnderWay = true;
    Start(dialog);
    state.startUnderWay = false;
    if (const auto leave = std::exchange(state.deferredLeave, std::nullopt); leave && MayLeave(dialog))
        Leave(dialog, *leave);
}

// A JACK server that goes away is said once, in one box, by the window: the pattern goes on silently,
// and the output is tried again until it answers (the next Start says if it still does not). Other
// outputs come and go without a word, as sound servers restart.
void WatchForJackLoss(platform::Dialog& dialog)
{
    if (g_engine == nullptr || g_engine->outputKind != audio::OutputKind::Jack)
        return;
    constexpr int kLookEveryMilliseconds = 250;
    auto& state = dialog.procedureState<MainWindowState>();
    state.jackWatch = std::make_unique<QTimer>();
    QObject::connect(state.jackWatch.get(), &QTimer::timeout, [&dialog, &state] {
        const std::uint64_t losses = g_engine->audio ? g_engine->audio->outputLosses() : 0;
        if (losses == state.jackLossesSeen)
            return;
        state.jackLossesSeen = losses; // before the box, whose own event loop runs this again
        platform::ShowMessageBox(&dialog, "The JACK server went away. The pattern goes on silently until it is back.",
                                 "JACK Server Lost");
    });
    state.jackWatch->start(kLookEveryMilliseconds);
}

// While another program's clock leads, it may start a run at any moment without the window's Start:
// the window's length, resolution and tempo reach the engine as they change, while nothing plays.
void KeepFollowedSettings(platform::Dialog& dialog)
{
    DrumEngine& engine = *g_engine;
    if (engine.sync == SyncSource::Own || engine.playing.load())
        return;
    const StartSettings settings = StartSettingsFromWindow(dialog);
    engine.play.edit([&](PlaySnapshot& play) {
        if (settings.length != 0)
            play.length = settings.length;
        if (settings.tempo != 0 && engine.followedTempo.load() == 0)
            play.beatsPerMinute = settings.tempo;
        if (settings.resolution)
            play.stepsPerBeat = kResolutions[*settings.resolution].stepsPerBeat;
    });
}

} // namespace

void ReadyForOtherPrograms(platform::Dialog& dialog)
{
    if (g_engine == nullptr || g_engine->outputKind != audio::OutputKind::Jack)
        return;
    KeepFollowedSettings(dialog);
    LoadSounds(dialog);
}

bool LoadSounds(platform::Dialog& dialog)
{
    const auto& state = dialog.procedureState<MainWindowState>();
    ApplyMix(*g_engine, state.feel, state.mixes); // before the voices are made: they take their gains at once
    std::vector<int> tracks;
    for (int track = 1; track <= kTrackCount; ++track)
        tracks.push_back(track);
    return LoadTracks(dialog, tracks);
}

void PutDefaults(platform::Dialog& dialog)
{
    // In the order the program has always filled them, track 4 before track 3: a window that shows its
    // boxes as they fill shows them the same way.
    dialog.setText(IDC_BPM, std::to_string(kDefaultTempo));
    dialog.setText(IDC_BEATS, std::to_string(kDefaultLength));
    for (const int track : {1, 2, 4, 3})
        dialog.setText(kTrackControls[track - 1].fileBox, kDefaultSoundFiles[track - 1]);
    for (const Resolution& resolution : kResolutions)
        dialog.addListItem(IDC_RESOLUTION, resolution.name);
    dialog.selectListItem(IDC_RESOLUTION, kDefaultResolution);
    dialog.setChecked(IDC_CELL_FIRST, true);
    ShowStepMarks(dialog);
    dialog.disable(IDC_STOP);
    GreyFollowedTempo(dialog);
    if (auto& history = dialog.procedureState<MainWindowState>().history)
        history->restart(); // the defaults are where the history begins
}

bool MainDlgProc(platform::Dialog& dialog, platform::DialogMessage message, int command)
{
    if (message == platform::DialogMessage::Init) {
        dialog.procedureState<MainWindowState>().playhead = std::make_unique<Playhead>(
            dialog,
            [] {
                if (g_engine == nullptr)
                    return Playhead::Expecting::Nothing;
                if (g_engine->sync == SyncSource::Own)
                    return g_engine->playing.load() ? Playhead::Expecting::Steps : Playhead::Expecting::Nothing;
                // The source may roll at any moment, without the window's Start.
                return g_engine->playing.load() ? Playhead::Expecting::Steps : Playhead::Expecting::RunFromSource;
            },
            [&dialog](const Playhead::Heard& heard) { FollowHeardPattern(dialog, heard.pattern, heard.row); });
        WatchForJackLoss(dialog);
        dialog.addShortcut("Ctrl+O", IDM_OPEN);
        dialog.addShortcut("Ctrl+S", IDM_SAVE);
        dialog.addShortcut("Ctrl+Shift+S", IDM_SAVE_AS);
        dialog.addShortcut("Ctrl+E", IDM_EXPORT);
        dialog.addShortcut("Ctrl+M", IDM_MIXER);
        dialog.addShortcut("Ctrl+L", IDM_SONG);
        dialog.addShortcut("Ctrl+PgDown", IDM_NEXT_PATTERN);
        dialog.addShortcut("Ctrl+PgUp", IDM_PREVIOUS_PATTERN);
        dialog.addShortcut("Ctrl+I", IDM_STEP);
        AddUndoKeys(dialog);
        dialog.procedureState<MainWindowState>().history = std::make_unique<EditHistory>(dialog);
        for (int track = 1; track <= kTrackCount; ++track)
            dialog.addShortcut("Alt+" + std::to_string(track), IDM_HEAR1 + track - 1);
        auto stopped = [] { return g_engine == nullptr || !g_engine->playing.load(); };
        auto onCell = [&dialog] { return dialog.contextControl() >= IDC_CELL_FIRST && dialog.contextControl() <= IDC_CELL_LAST; };
        auto& history = *dialog.procedureState<MainWindowState>().history;
        dialog.setContextMenu({
            {.text = "Undo", .keys = "Ctrl+Z", .command = IDM_UNDO, .enabled = [&history] { return !history.undoText().empty(); },
             .label = [&history] { return history.undoText().empty() ? std::string("Undo") : history.undoText(); }},
            {.text = "Redo", .keys = "Ctrl+Shift+Z", .command = IDM_REDO, .enabled = [&history] { return !history.redoText().empty(); },
             .label = [&history] { return history.redoText().empty() ? std::string("Redo") : history.redoText(); }},
            {.text = "Open...", .keys = "Ctrl+O", .command = IDM_OPEN, .enabled = stopped},
            {.text = "Save", .keys = "Ctrl+S", .command = IDM_SAVE},
            {.text = "Save As...", .keys = "Ctrl+Shift+S", .command = IDM_SAVE_AS},
            {.text = "Export Audio...", .keys = "Ctrl+E", .command = IDM_EXPORT},
            {.text = "Mixer...", .keys = "Ctrl+M", .command = IDM_MIXER},
            {.text = "Song...", .keys = "Ctrl+L", .command = IDM_SONG},
            {.text = "Next Pattern", .keys = "Ctrl+PgDown", .command = IDM_NEXT_PATTERN},
            {.text = "Previous Pattern", .keys = "Ctrl+PgUp", .command = IDM_PREVIOUS_PATTERN},
            {.text = "Step...", .keys = "Ctrl+I", .command = IDM_STEP, .shown = onCell},
        });
        return true;
    }
    if (message == platform::DialogMessage::Changed) {
        MirrorCell(dialog, command);
        NoteWindowChange(dialog);
        if (auto& state = dialog.procedureState<MainWindowState>(); state.history && !state.showingPattern)
            state.history->record(WhatChanged(command), IsTextBox(command) ? command : -1);
        if (command == IDC_BEATS || command == IDC_RESOLUTION || command == IDC_BPM)
            KeepFollowedSettings(dialog);
        if (command == IDC_RESOLUTION)
            ShowStepMarks(dialog); // the beats move with the resolution
        if (std::ranges::any_of(kTrackControls, [command](const TrackControls& track) { return track.fileBox == command; }))
            ShowMixInMixer(dialog); // the track's name there follows its file
        return true;
    }
    if (message == platform::DialogMessage::DropFile) {
        const auto& state = dialog.procedureState<MainWindowState>();
        if (!state.startUnderWay && state.loadsUnderWay == 0)
            DropFile(dialog, command);
        return true;
    }

    const bool leaves = command == IDCANCEL || command == IDC_EXIT;
    auto& state = dialog.procedureState<MainWindowState>();
    if (state.startUnderWay || state.loadsUnderWay > 0) {
        // While sounds load, Start waits for them; edits in the other windows go on.
        if (leaves)
            state.deferredLeave = command;
        else if (command == IDC_START && !state.startUnderWay)
            state.deferredStart = true;
        if (state.loadsUnderWay == 0 || !GoesOnWhileLoading(command))
            return true;
    }
    if (leaves) {
        if (MayLeave(dialog))
            Leave(dialog, command);
        return true;
    }
    for (int track = 1; track <= kTrackCount; ++track) {
        if (command == kTrackControls[track - 1].browseButton) {
            Browse(dialog, track);
            return true;
        }
    }
    switch (command) {
    case IDC_ABOUT:
        platform::Dialog::RunModal(AboutDialogTemplate(), &dialog, AboutDlgProc);
        return true;
    case IDC_START:
        RunStart(dialog);
        StartSource(*g_engine);
        return true;
    case IDC_STOP:
        Stop(dialog);
        StopSource(*g_engine);
        return true;
    case IDM_SYNC_STARTED:
        SourceStarted(dialog);
        return true;
    case IDM_SYNC_STOPPED:
        if (!g_engine->playing.load() && dialog.isControlEnabled(IDC_STOP))
            Stop(dialog);
        return true;
    case IDM_SYNC_TEMPO:
        ShowFollowedTempo(dialog);
        return true;
    case IDC_HELP:
        platform::ShowMessageBox(&dialog, kHelpText, "Tamboro Help");
        return true;
    case IDM_OPEN:
        OpenPatternCommand(dialog);
        return true;
    case IDM_SAVE:
    case IDM_SAVE_AS:
        SavePatternCommand(dialog, command == IDM_SAVE_AS);
        return true;
    case IDM_EXPORT:
        ExportCommand(dialog);
        return true;
    case IDM_MIXER:
        OpenMixer(dialog);
        return true;
    case IDM_MIX_CHANGED:
        if (g_engine != nullptr) {
            ApplyMix(*g_engine, state.feel, state.mixes);
            ApplyMidi(*g_engine, state.midi);
            PublishPatterns(dialog); // the accent row is the shown pattern's
        }
        NoteWindowChange(dialog);
        state.history->record("Mixer change", EditKey(kMixerEdits, state.lastMixControl));
        return true;
    case IDM_UNDO:
        state.history->undo();
        return true;
    case IDM_REDO:
        state.history->redo();
        return true;
    case IDM_SONG:
        OpenSongWindow(dialog);
        return true;
    case IDM_NEXT_PATTERN:
    case IDM_PREVIOUS_PATTERN:
        ChoosePattern(dialog, state.chosen + (command == IDM_NEXT_PATTERN ? 1 : -1));
        return true;
    case IDM_STEP: {
        // The cell the menu was opened on, or the focused one.
        const int cell = dialog.contextControl() != 0 ? dialog.contextControl() : dialog.focusedControl();
        OpenStepEditor(dialog, cell);
        return true;
    }
    case IDM_HEAR1:
    case IDM_HEAR1 + 1:
    case IDM_HEAR1 + 2:
    case IDM_HEAR1 + 3:
        if (g_engine != nullptr)
            HearTrack(dialog, command - IDM_HEAR1 + 1);
        return true;
    case IDM_STEP_CHANGED:
        PublishPatterns(dialog);
        ShowStepMarks(dialog);
        NoteWindowChange(dialog);
        state.history->record("Step values change", EditKey(kStepEdits, state.lastStepControl));
        return true;
    case IDM_SONG_CHANGED:
        if (state.shown >= WindowPatternCount(dialog))
            ShowCells(dialog, WindowPatternCount(dialog) - 1, false);
        PublishPatterns(dialog);
        NoteWindowChange(dialog);
        ShowTitle(dialog);
        ShowSongInSongWindow(dialog);
        state.history->record("Song change", EditKey(kSongEdits, state.lastSongControl));
        return true;
    default:
        return false;
    }
}
