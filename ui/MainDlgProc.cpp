#include "DialogProcs.h"
#include "KitsWindow.h"
#include "MainWindowState.h"
#include "MixerWindow.h"
#include "PatternCommands.h"
#include "Playhead.h"
#include "SongWindow.h"
#include "StepEditor.h"
#include "WindowPattern.h"

#include "sequencer/BeatPlay.h"
#include "sequencer/KitSound.h"
#include "sequencer/Mixing.h"

#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/MidiFileExport.h"
#include "sequencer/MidiOut.h"
#include "sequencer/SoundPaths.h"

#include "platform/FileNames.h"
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

// The inputs that are locked while a pattern plays, for the rows the window has.
std::vector<int> LockedWhilePlaying(platform::Dialog& dialog)
{
    return PlaybackInputs(TrackCount(SessionOf(dialog).document().beat));
}

void Leave(platform::Dialog& dialog, int command)
{
    if (auto& mixer = dialog.procedureState<MainWindowState>().mixer)
        mixer->destroyWindow();
    if (auto& song = dialog.procedureState<MainWindowState>().songWindow)
        song->destroyWindow();
    if (auto& editor = dialog.procedureState<MainWindowState>().stepEditor)
        editor->destroyWindow();
    if (auto& kits = dialog.procedureState<MainWindowState>().kitsWindow)
        kits->destroyWindow();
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

// Where the beat's kits are found by a relative path or beside it: the open pattern file's folder, else
// the working folder, as its sound files are.
std::filesystem::path KitBaseFolder(platform::Dialog& dialog)
{
    if (const auto& file = dialog.procedureState<MainWindowState>().patternFile)
        return RealFolderOf(*file);
    std::error_code noWorkingFolder;
    return std::filesystem::current_path(noWorkingFolder);
}

// Loads the tracks' sounds as the document names them (a file, or every layer of a kit's instrument),
// with their mix's shape, off the window's thread. What there is to say of the kits (a kit or an
// instrument not found, a folder that is no kit, a kit's missing layer files) is said once, in one box,
// and a track whose kit or instrument is not found is silent. False when the user cancelled: the tracks
// keep the sounds they had.
bool LoadTracks(platform::Dialog& dialog, const std::vector<int>& tracks)
{
    BeatSession& session = SessionOf(dialog);
    const Beat& beat = session.document().beat;
    KitCache kits(KitBaseFolder(dialog));
    std::vector<std::string> kitProblems;
    std::vector<SoundLoad> loads;
    loads.reserve(tracks.size());
    std::vector<int> loaded;
    std::vector<KitPlay> layers; // of each loaded track
    std::vector<std::pair<int, std::string>> silent; // tracks that have no sound to load, and what they name
    for (const int track : tracks) {
        SampleSlot& slot = *g_engine->slots[static_cast<std::size_t>(track - 1)];
        const BeatTrack& sound = beat.tracks[static_cast<std::size_t>(track - 1)];
        if (WaitsForASound(beat, track)) {
            silent.emplace_back(track, std::string());
            continue;
        }
        slot.shape = ShapeOf(sound.mix);
        if (PlaysKit(sound)) {
            KitTrackSound kit = FindKitTrackSound(sound, slot.shape, kits);
            if (!kit.problem.empty()) {
                const std::string line = kit.unreadableKit ? kit.problem : "Track " + std::to_string(track) + ": " + kit.problem;
                if (std::find(kitProblems.begin(), kitProblems.end(), line) == kitProblems.end())
                    kitProblems.push_back(line);
                silent.emplace_back(track, SoundNameOf(sound));
                continue;
            }
            slot.fileName = SoundNameOf(sound);
            loaded.push_back(track);
            layers.push_back(kit.play);
            loads.push_back(BeginLayersLoad(slot, std::move(kit.layers), g_engine->audio.get()));
            continue;
        }
        loaded.push_back(track);
        layers.emplace_back();
        slot.fileName = sound.file;
        if (slot.fileName.size() > kMaxPathBytes)
            slot.wave = WaveFile{};
        else
            slot.wave = LoadWave(TrackFileToOpen(slot.fileName));
        loads.push_back(BeginSoundLoad(slot, g_engine->audio.get()));
    }
    bool done = true;
    if (!loaded.empty()) {
        std::vector<SoundLoad*> running;
        for (SoundLoad& load : loads)
            running.push_back(&load);
        std::atomic<bool> cancelled = false;
        done = RunLoads(dialog, running, cancelled,
                        loaded.size() == 1 ? "Loading track " + std::to_string(loaded[0]) + "'s sound..." : "Loading the sounds...");
    }
    std::vector<std::pair<int, KitPlay>> held;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (!done)
            loads[i].cancelled = true;
        SampleSlot& slot = *g_engine->slots[static_cast<std::size_t>(loaded[i] - 1)];
        FinishSoundLoad(slot, std::move(loads[i]), g_engine->audio.get());
        if (done)
            held.emplace_back(loaded[i], slot.voice != nullptr ? layers[i] : KitPlay{});
    }
    if (!done)
        return false;
    for (const auto& [track, named] : silent) {
        SampleSlot& slot = *g_engine->slots[static_cast<std::size_t>(track - 1)];
        DropVoice(slot);
        // A kit track keeps the name of the sound it asked for, as a file that did not load does.
        slot.fileName = named;
        held.emplace_back(track, KitPlay{});
    }
    session.soundsLoaded(held);
    std::vector<std::string> said = kits.notices();
    said.insert(said.end(), kitProblems.begin(), kitProblems.end());
    if (!said.empty()) {
        std::string text;
        for (const std::string& line : said)
            text += (text.empty() ? "" : "\n") + line;
        platform::ShowMessageBox(&dialog, text, "Drum Kit");
    }
    return true;
}

void Start(platform::Dialog& dialog)
{
    DrumEngine& engine = *g_engine;
    // A step that began before Stop may still be triggering its voices: let it end before the voices are
    // rebuilt. A trigger that failed shows no box on the way; SayNoteFailure says it on this thread.
    platform::ProcessEventsUntil([&engine] { return !engine.stepBusy.load(); });

    BeatSession& session = SessionOf(dialog);
    // The tempo and length are taken, then judged; the resolution once the sounds are in.
    const PlayView typed = StartViewOf(session.document());
    PlayView view = session.playView();
    view.beatsPerMinute = typed.beatsPerMinute;
    view.length = typed.length;
    view.lengthOf = typed.lengthOf;
    session.setPlayView(view);
    if (const char* refusal = RunRefusal(*view.length, view.beatsPerMinute)) {
        platform::ShowMessageBox(&dialog, refusal, "Stupid Human");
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
    session.setPlayView(typed);

    for (const int id : LockedWhilePlaying(dialog))
        dialog.disable(id);
    dialog.enable(IDC_STOP);
    dialog.disable(IDC_START);

    engine.stepPosition.store(static_cast<std::int32_t>(FirstStepOf(engine.play.draft(), RunFrom::Start)));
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

void Stop(platform::Dialog& dialog)
{
    g_engine->playing.store(false);
    g_engine->WakeClock();
    if (auto& playhead = dialog.procedureState<MainWindowState>().playhead)
        playhead->clear(g_engine->runs.load());
    for (int track = 1; track <= static_cast<int>(g_engine->slots.size()); ++track)
        StopNote(track);
    for (const int id : LockedWhilePlaying(dialog))
        dialog.enable(id);
    GreyFollowedTempo(dialog);
    dialog.disable(IDC_STOP);
    dialog.enable(IDC_START);
    SessionOf(dialog).stopHearing();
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

// What a run another program's clock starts plays: the resolution and length as typed now, a length of
// 0 leaving the last one, and with `takesTempo` the tempo as typed unless it is 0.
PlayView FollowedView(PlayView view, const PlayView& typed, bool takesTempo)
{
    if (takesTempo && typed.beatsPerMinute != 0)
        view.beatsPerMinute = typed.beatsPerMinute;
    view.stepsPerBeat = typed.stepsPerBeat;
    if (typed.length != 0) {
        view.length = typed.length;
        view.lengthOf = typed.lengthOf;
    }
    return view;
}

// The source started by itself: the window shows the pattern playing, with the settings it shows.
void SourceStarted(platform::Dialog& dialog)
{
    if (!g_engine->playing.load() || !dialog.isControlEnabled(IDC_START))
        return;
    BeatSession& session = SessionOf(dialog);
    session.setPlayView(FollowedView(session.playView(), StartViewOf(session.document()), false));
    for (const int id : LockedWhilePlaying(dialog))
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
    const bool showing = std::exchange(state.showingFollowedTempo, true);
    dialog.setText(IDC_BPM, std::to_string(tempo));
    state.showingFollowedTempo = showing;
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
    const Beat& beat = SessionOf(dialog).document().beat;
    const std::string named = SoundNameOf(beat.tracks[static_cast<std::size_t>(track - 1)]);
    std::string& unheard = state.unheardFiles[static_cast<std::size_t>(track - 1)];
    if (slot.voice == nullptr || slot.fileName != named) {
        if (unheard == named)
            return;
        ApplyGains(engine, beat); // the voice takes its gains as it is made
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
    PlayHit(engine.play.draft(), track, frame, kDefaultVelocity, audio::VoiceLane::Others);
}

// A sound picked in Browse's list (or a kit's instrument in the Kits window) is heard at once, on its
// own; one that cannot be loaded is passed over without a word, as the list moves on. It loads off the
// window's thread; a pick made meanwhile stops that load and is heard instead.
void HearPickedNow(platform::Dialog& dialog, const PreviewSound& sound)
{
    DrumEngine& engine = *g_engine;
    auto& state = dialog.procedureState<MainWindowState>();
    if (!state.preview)
        state.preview = std::make_unique<SampleSlot>();
    SampleSlot& preview = *state.preview;
    WaveFile wave;
    if (sound.layers.empty()) {
        wave = LoadWave(sound.name);
        if (!audio::ChannelsFit(wave.channels))
            return;
    }
    if (!ReadyToHear(engine))
        return;
    preview.fileName = sound.name;
    SetOutputGains(preview, sound.gains.left, sound.gains.right);
    SoundLoad load;
    if (sound.layers.empty()) {
        preview.wave = std::move(wave);
        load = BeginSoundLoad(preview, engine.audio.get());
    } else {
        load = BeginLayersLoad(preview, sound.layers, engine.audio.get());
    }
    state.previewCancelled.store(false);
    if (!RunLoads(dialog, {&load}, state.previewCancelled, "Loading " + std::filesystem::path(sound.name).filename().string() + "..."))
        load.cancelled = true;
    else if (!load.unloadable.empty())
        return;
    FinishSoundLoad(preview, std::move(load), engine.audio.get());
    if (preview.fileName == sound.name)
        SoundOnce(preview, engine.audio->firstPlaceableFrame(), sound.gain, audio::VoiceLane::Others);
}

void HearPicked(platform::Dialog& dialog, PreviewSound sound)
{
    auto& state = dialog.procedureState<MainWindowState>();
    state.pickedToHear = std::move(sound);
    if (state.previewUnderWay) {
        state.previewCancelled.store(true);
        return;
    }
    state.previewUnderWay = true;
    while (auto picked = std::exchange(state.pickedToHear, std::nullopt))
        HearPickedNow(dialog, *picked);
    state.previewUnderWay = false;
}

void Browse(platform::Dialog& dialog, int track)
{
    const auto hear = [&dialog, track](const std::string& path) {
        HearPicked(dialog, {.name = path, .gains = TrackGains(MixesOf(SessionOf(dialog).document().beat), track)});
    };
    if (const auto path = platform::OpenFileDialog(&dialog, {{.name = "WAV Files", .pattern = "*.WAV"}}, hear)) {
        dialog.setText(FileBoxId(track), *path);
        ReadyTrackForOtherPrograms(dialog, track);
    }
}

// The track a control belongs to: its file box, its Browse button or a cell of its row; 0 for none.
int TrackOfControl(int id)
{
    if (const CellPlace cell = CellOfId(id); cell.track != 0)
        return cell.track;
    for (int track = 1; track <= kMaxTracks; ++track) {
        if (id == FileBoxId(track) || id == BrowseButtonId(track))
            return track;
    }
    return 0;
}

// A pattern file or a MIDI file dropped anywhere opens; a sound dropped on a track's box, button or row becomes its
// file, judged at Start like a typed one (with JACK's output, at once too). Both change inputs that are
// locked while playing.
void DropFile(platform::Dialog& dialog, int target)
{
    if (g_engine->playing.load())
        return;
    const std::filesystem::path file = dialog.droppedFile();
    if (platform::LowercaseExtension(file) == ".tamboro" || IsMidiFileName(file)) {
        if (OpenPatternFile(dialog, file))
            ReadyForOtherPrograms(dialog);
    } else if (const int track = TrackOfControl(target)) {
        dialog.setText(FileBoxId(track), file.string());
        ReadyTrackForOtherPrograms(dialog, track);
    }
}

// What a change of control `id` is, as Undo and Redo name it.
// A change of the main window's control `id`, as an edit of the document: the one place the window's
// boxes are read. A box typed in makes one edit of its changes in a row.
void EditFromControl(platform::Dialog& dialog, int id)
{
    BeatSession& session = SessionOf(dialog);
    if (const CellPlace cell = CellOfId(id); cell.track != 0) {
        const bool checked = dialog.isChecked(id);
        session.edit("Step change", -1, [&](BeatDocument& document) { SetCell(document, cell.track, cell.step, checked); },
                     kCellsChanged);
        return;
    }
    const std::string text = dialog.text(id);
    switch (id) {
    case IDC_BPM:
        session.edit("Tempo change", id, [&](BeatDocument& document) { SetTempoText(document, text); }, kTimingChanged);
        return;
    case IDC_BEATS:
        session.edit("Length change", id, [&](BeatDocument& document) { SetLengthText(document, text); }, kTimingChanged);
        return;
    case IDC_RESOLUTION: {
        const int resolution = dialog.selectedListItem(id);
        session.edit("Resolution change", -1, [&](BeatDocument& document) { SetResolution(document, resolution); },
                     kTimingChanged);
        return;
    }
    default:
        break;
    }
    const int track = TrackOfControl(id);
    if (track != 0 && id == FileBoxId(track))
        session.edit("Track " + std::to_string(track) + " file change", id,
                     [&](BeatDocument& document) { SetTrackFile(document, track, text); }, kFilesChanged);
}

// The track a row's command is for: the row its menu was opened on, else the row with the focus; 0 for
// none.
int TrackOfCommand(platform::Dialog& dialog)
{
    const int track = TrackOfControl(dialog.contextControl() != 0 ? dialog.contextControl() : dialog.focusedControl());
    return track <= TrackCount(SessionOf(dialog).document().beat) ? track : 0;
}

bool Stopped()
{
    return g_engine == nullptr || !g_engine->playing.load();
}

// The slots of tracks `first` to the last hold no sound until their tracks' load: after tracks come or
// go, a slot may hold another track's (a pad on midi_in would play it).
void ForgetSoundsFrom(int first)
{
    if (g_engine == nullptr)
        return;
    for (int track = first; track <= kMaxTracks; ++track) {
        SampleSlot& slot = *g_engine->slots[static_cast<std::size_t>(track - 1)];
        DropVoice(slot);
        slot.fileName.clear();
    }
}

// Tracks come and go while stopped, as the sounds they load do.
void AddTrackCommand(platform::Dialog& dialog)
{
    BeatSession& session = SessionOf(dialog);
    if (!Stopped() || TrackCount(session.document().beat) >= kMaxTracks)
        return;
    ForgetSoundsFrom(TrackCount(session.document().beat) + 1);
    session.edit("Add track", -1, [](BeatDocument& document) { AddTrack(document); },
                 kTracksChanged | kFilesChanged | kCellsChanged | kMixChanged | kStepChanged);
    if (QWidget* box = dialog.control(FileBoxId(TrackCount(session.document().beat))))
        box->setFocus(); // in view, ready for its sound's name
}

void RemoveTrackCommand(platform::Dialog& dialog, int track)
{
    BeatSession& session = SessionOf(dialog);
    if (!Stopped() || track == 0 || TrackCount(session.document().beat) <= 1)
        return;
    session.edit("Remove track " + std::to_string(track), -1, [track](BeatDocument& document) { RemoveTrack(document, track); },
                 kTracksChanged | kFilesChanged | kCellsChanged | kMixChanged | kStepChanged);
    ForgetSoundsFrom(track);
    ReadyForOtherPrograms(dialog); // with JACK's output, the tracks moved up are loaded again at once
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
    case IDM_SONG:
    case IDM_KITS:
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
// the document's resolution and tempo reach the engine as they change, while nothing plays.
void KeepFollowedSettings(platform::Dialog& dialog)
{
    DrumEngine& engine = *g_engine;
    if (engine.sync == SyncSource::Own || engine.playing.load())
        return;
    BeatSession& session = SessionOf(dialog);
    session.setPlayView(FollowedView(session.playView(), StartViewOf(session.document()), engine.followedTempo.load() == 0));
}

} // namespace

bool LoadTrackSound(platform::Dialog& dialog, int track)
{
    ApplyGains(*g_engine, SessionOf(dialog).document().beat); // before the voice is made: it takes its gains at once
    return LoadTracks(dialog, {track});
}

void ReadyForOtherPrograms(platform::Dialog& dialog)
{
    if (g_engine == nullptr || g_engine->outputKind != audio::OutputKind::Jack)
        return;
    KeepFollowedSettings(dialog);
    LoadSounds(dialog);
}

void HearInstrument(platform::Dialog& dialog, const KitInstrument& instrument, int velocity)
{
    if (g_engine == nullptr)
        return;
    const int chosen = ChooseLayer(instrument, VelocityFraction(velocity, Accent::No), 0, 0);
    if (chosen < 0)
        return;
    const KitLayer& layer = instrument.layers[static_cast<std::size_t>(chosen)];
    // At the level and pan the instrument gives a track that takes it.
    const TrackMix mix = MixOfInstrument(instrument);
    const audio::SoundShape shape{.tune = std::clamp(HitSemitones(instrument, layer), -audio::kMaxTune, audio::kMaxTune)};
    HearPicked(dialog, {.name = layer.file.string(),
                        .layers = {{.path = layer.file.string(), .shape = shape}},
                        .gains = TrackGains(std::span(&mix, 1), 1),
                        .gain = static_cast<float>(HitGain(instrument, layer, GainOfVelocity(velocity)))});
}

bool LoadSounds(platform::Dialog& dialog)
{
    const Beat& beat = SessionOf(dialog).document().beat;
    ApplyGains(*g_engine, beat); // before the voices are made: they take their gains at once
    std::vector<int> tracks;
    for (int track = 1; track <= TrackCount(beat) && track <= static_cast<int>(g_engine->slots.size()); ++track)
        tracks.push_back(track);
    return LoadTracks(dialog, tracks);
}

void PutDefaults(platform::Dialog& dialog)
{
    // In the order the program has always filled them, track 4 before track 3: a window that shows its
    // boxes as they fill shows them the same way. Their changes meanwhile make the defaults' document.
    dialog.setText(IDC_BPM, std::to_string(kDefaultTempo));
    dialog.setText(IDC_BEATS, std::to_string(kDefaultLength));
    for (const int track : {1, 2, 4, 3})
        dialog.setText(FileBoxId(track), kDefaultSoundFiles[track - 1]);
    for (const Resolution& resolution : kResolutions)
        dialog.addListItem(IDC_RESOLUTION, resolution.name);
    dialog.selectListItem(IDC_RESOLUTION, kDefaultResolution);
    dialog.setChecked(IDC_CELL_FIRST, true);
    SessionOf(dialog).replace(NewDocument()); // the defaults are where the history begins
    dialog.disable(IDC_STOP);
    GreyFollowedTempo(dialog);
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
            [&dialog](const Playhead::Heard& heard) { SessionOf(dialog).hear(heard.pattern, heard.row); },
            [&dialog](const Playhead::Heard& heard) { return PlayheadCells(SessionOf(dialog).document(), heard.pattern, heard.step); });
        WatchForJackLoss(dialog);
        dialog.addShortcut("Ctrl+O", IDM_OPEN);
        dialog.addShortcut("Ctrl+S", IDM_SAVE);
        dialog.addShortcut("Ctrl+Shift+S", IDM_SAVE_AS);
        dialog.addShortcut("Ctrl+E", IDM_EXPORT);
        dialog.addShortcut("Ctrl+M", IDM_MIXER);
        dialog.addShortcut("Ctrl+L", IDM_SONG);
        dialog.addShortcut("Ctrl+K", IDM_KITS);
        dialog.addShortcut("Ctrl+PgDown", IDM_NEXT_PATTERN);
        dialog.addShortcut("Ctrl+PgUp", IDM_PREVIOUS_PATTERN);
        dialog.addShortcut("Ctrl+I", IDM_STEP);
        AddUndoKeys(dialog);
        auto& session = *(dialog.procedureState<MainWindowState>().session = std::make_unique<BeatSession>(g_engine));
        session.addView([&dialog](const BeatDocument& document, unsigned changed) { ShowDocumentInWindow(dialog, document, changed); });
        for (int track = 1; track <= kHeardByKeys; ++track)
            dialog.addShortcut("Alt+" + std::to_string(track % 10), HearCommand(track)); // Alt+0 is track 10
        dialog.addShortcut("Ctrl+T", IDM_ADD_TRACK);
        auto stopped = [] { return Stopped(); };
        auto onCell = [&dialog] { return CellOfId(dialog.contextControl()).track != 0; };
        auto onRow = [&dialog] { return TrackOfControl(dialog.contextControl()) != 0; };
        auto tracks = [&session] { return TrackCount(session.document().beat); };
        constexpr auto kEditBoxesToo = platform::Dialog::MenuPlace::EditBoxesToo;
        dialog.setContextMenu({
            {.text = "Undo", .keys = "Ctrl+Z", .command = IDM_UNDO, .enabled = [&session] { return !session.undoText().empty(); },
             .label = [&session] { return session.undoText().empty() ? std::string("Undo") : session.undoText(); }},
            {.text = "Redo", .keys = "Ctrl+Shift+Z", .command = IDM_REDO, .enabled = [&session] { return !session.redoText().empty(); },
             .label = [&session] { return session.redoText().empty() ? std::string("Redo") : session.redoText(); }},
            {.text = "Open...", .keys = "Ctrl+O", .command = IDM_OPEN, .enabled = stopped},
            {.text = "Save", .keys = "Ctrl+S", .command = IDM_SAVE},
            {.text = "Save As...", .keys = "Ctrl+Shift+S", .command = IDM_SAVE_AS},
            {.text = "Export Audio...", .keys = "Ctrl+E", .command = IDM_EXPORT},
            {.text = "Mixer...", .keys = "Ctrl+M", .command = IDM_MIXER},
            {.text = "Song...", .keys = "Ctrl+L", .command = IDM_SONG},
            {.text = "Kits...", .keys = "Ctrl+K", .command = IDM_KITS},
            {.text = "Next Pattern", .keys = "Ctrl+PgDown", .command = IDM_NEXT_PATTERN},
            {.text = "Previous Pattern", .keys = "Ctrl+PgUp", .command = IDM_PREVIOUS_PATTERN},
            {.text = "Add Track", .keys = "Ctrl+T", .command = IDM_ADD_TRACK,
             .enabled = [stopped, tracks] { return stopped() && tracks() < kMaxTracks; }},
            {.text = "Step...", .keys = "Ctrl+I", .command = IDM_STEP, .shown = onCell},
            {.text = "Hear", .command = IDM_HEAR_TRACK, .shown = onRow, .place = kEditBoxesToo},
            {.text = "Sound from kit", .enabled = stopped, .shown = onRow, .place = kEditBoxesToo,
             .submenu = [&dialog] { return SoundFromKitMenu(dialog, TrackOfCommand(dialog)); }},
            {.text = "Rename...", .command = IDM_RENAME_TRACK, .shown = onRow, .place = kEditBoxesToo},
            {.text = "Track length...", .command = IDM_TRACK_LENGTH, .shown = onRow, .place = kEditBoxesToo},
            {.text = "Remove Track", .command = IDM_REMOVE_TRACK, .enabled = [stopped, tracks] { return stopped() && tracks() > 1; },
             .shown = onRow, .place = kEditBoxesToo},
        });
        return true;
    }
    if (message == platform::DialogMessage::Changed) {
        const auto& state = dialog.procedureState<MainWindowState>();
        if (!state.session || state.session->showing() || state.showingFollowedTempo)
            return true; // the document being shown, not edited
        EditFromControl(dialog, command);
        if (command == IDC_BEATS || command == IDC_RESOLUTION || command == IDC_BPM)
            KeepFollowedSettings(dialog);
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
    for (int track = 1; track <= TrackCount(state.session->document().beat); ++track) {
        if (command == BrowseButtonId(track)) {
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
        if (OpenPatternCommand(dialog))
            ReadyForOtherPrograms(dialog);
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
    case IDM_UNDO:
        state.session->undo();
        return true;
    case IDM_REDO:
        state.session->redo();
        return true;
    case IDM_SONG:
        OpenSongWindow(dialog);
        return true;
    case IDM_KITS:
        OpenKitsWindow(dialog);
        return true;
    case IDM_USE_KIT:
        // A copy: another kit may be chosen while its sounds load.
        if (const DrumKit* kit = ChosenKit(dialog))
            UseKitCommand(dialog, DrumKit(*kit));
        return true;
    case IDM_HEAR_INSTRUMENT:
        HearChosenInstrument(dialog);
        return true;
    case IDM_NEXT_PATTERN:
    case IDM_PREVIOUS_PATTERN:
        state.session->choosePattern(state.session->document().chosen + (command == IDM_NEXT_PATTERN ? 1 : -1));
        return true;
    case IDM_STEP: {
        // The cell the menu was opened on, or the focused one.
        const int cell = dialog.contextControl() != 0 ? dialog.contextControl() : dialog.focusedControl();
        OpenStepEditor(dialog, cell);
        return true;
    }
    case IDM_ADD_TRACK:
        AddTrackCommand(dialog);
        return true;
    case IDM_REMOVE_TRACK:
        RemoveTrackCommand(dialog, TrackOfCommand(dialog));
        return true;
    case IDM_RENAME_TRACK:
        RenameTrackCommand(dialog, TrackOfCommand(dialog));
        return true;
    case IDM_TRACK_LENGTH:
        TrackLengthCommand(dialog, TrackOfCommand(dialog));
        return true;
    case IDM_HEAR_TRACK:
        if (const int track = TrackOfCommand(dialog); track != 0 && g_engine != nullptr)
            HearTrack(dialog, track);
        return true;
    default:
        break;
    }
    if (command >= IDM_SOUND_FROM_KIT && command < IDM_SOUND_FROM_KIT + kSoundFromKitCommands) {
        SoundFromKitCommand(dialog, TrackOfCommand(dialog), command - IDM_SOUND_FROM_KIT);
        return true;
    }
    for (int track = 1; track <= kHeardByKeys; ++track) {
        if (command == HearCommand(track)) {
            if (g_engine != nullptr && track <= TrackCount(state.session->document().beat))
                HearTrack(dialog, track);
            return true;
        }
    }
    return false;
}
