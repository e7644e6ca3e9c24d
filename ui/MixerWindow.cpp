#include "MixerWindow.h"

#include "EditHistory.h"
#include "MainWindowState.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

// The Mixer's own state: the session whose beat it mixes, and the rows it has made (the template's
// four, shown or hidden, and one more for each later track).
struct MixerState {
    BeatSession* session = nullptr;
    int rows = kTrackCount;
};

// Edits of the Mixer's controls are kept apart from the main window's: changes of one control in a row
// make one edit, and no two windows' controls share a key.
constexpr int kMixerEdits = 100000;

// Level: position 0 is off, then -60 dB to +6 dB in half decibels. Swing in tenths of a percent;
// the accent's amount in half decibels.
constexpr int kLevelPositions = 1 + static_cast<int>((kMaxLevelDb - kMinLevelDb) * 2);
constexpr int kSwingScale = 10;
constexpr int kAccentScale = 2;
// A trim's start and end reach ten minutes, past any drum sound.
constexpr int kMaxTrimMs = 600000;

std::string Format(const char* format, double value)
{
    // snprintf cuts a longer result short rather than writing past these 32 bytes.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string SignedDb(double db)
{
    // Only the plus needs adding: a negative value prints its own minus, and zero shows as "0.0
    // dB".
    return Format(db > 0 ? "+%.1f dB" : "%.1f dB", db);
}

std::string SwingText(double swing)
{
    return Format("%.1f %%", swing);
}

void ShowValue(platform::Dialog& mixer, int slider, int text, const std::string& value)
{
    mixer.setText(text, value);
    mixer.setValueDescription(slider, value);
}

// The track's name as its label shows it: "1: kick".
std::string TrackLabel(const Beat& beat, int track)
{
    return std::to_string(track) + ": " + TrackName(beat, track);
}

// The tracks the Mixer shows rows for.
int MixerRows(platform::Dialog& mixer, const Beat& beat)
{
    return std::min(TrackCount(beat), mixer.procedureState<MixerState>().rows);
}

void SetRowRanges(platform::Dialog& mixer, int track)
{
    mixer.setSliderRange(MixerId(IDC_LEVEL1, track), 0, kLevelPositions, 10);
    mixer.setSliderRange(MixerId(IDC_PAN1, track), -kMaxPan, kMaxPan, 10);
    mixer.setSpinBoxRange(MixerId(IDC_MIDI_NOTE1, track), 0, kMaxMidiNote);
    mixer.setSpinBoxRange(MixerId(IDC_CHOKE1, track), 0, kMaxChokeGroup);
    mixer.setSpinBoxRange(MixerId(IDC_TUNE1, track), -static_cast<int>(audio::kMaxTune * 100), static_cast<int>(audio::kMaxTune * 100));
    mixer.setSpinBoxRange(MixerId(IDC_START_MS1, track), 0, kMaxTrimMs);
    mixer.setSpinBoxRange(MixerId(IDC_END_MS1, track), 0, kMaxTrimMs);
}

std::vector<int> RowIds(int track)
{
    std::vector<int> ids;
    for (const int group : kMixerGroups)
        ids.push_back(MixerId(group, track));
    return ids;
}

// A row for each of the beat's tracks: the template's four are hidden past the count, and later ones
// are made after the row before (in the tab order too) and taken away with their track.
void ShowRows(platform::Dialog& mixer, int tracks)
{
    int& rows = mixer.procedureState<MixerState>().rows;
    for (; rows < tracks; ++rows) {
        mixer.addControls(MixerRowControls(rows + 1), MixerId(IDC_END_MS1, rows));
        SetRowRanges(mixer, rows + 1);
    }
    for (; rows > std::max(tracks, kTrackCount); --rows)
        mixer.removeControls(RowIds(rows));
    for (int track = 1; track <= kTrackCount; ++track) {
        for (const int id : RowIds(track))
            mixer.showControl(id, track <= tracks);
    }
}

// Shows the value of slider `id` beside it (and to screen readers); 0 shows every slider's.
void ShowTexts(platform::Dialog& mixer, const Beat& beat, int id = 0)
{
    for (int track = 1; track <= MixerRows(mixer, beat); ++track) {
        const TrackMix& mix = beat.tracks[static_cast<std::size_t>(track - 1)].mix;
        if (id == 0 || id == MixerId(IDC_LEVEL1, track))
            ShowValue(mixer, MixerId(IDC_LEVEL1, track), MixerId(IDC_LEVEL_TEXT1, track), LevelText(mix.levelDb));
        if (id == 0 || id == MixerId(IDC_PAN1, track))
            ShowValue(mixer, MixerId(IDC_PAN1, track), MixerId(IDC_PAN_TEXT1, track), PanText(mix.pan));
    }
    if (id == 0 || id == IDC_SWING)
        ShowValue(mixer, IDC_SWING, IDC_SWING_TEXT, SwingText(beat.feel.swing));
    if (id == 0 || id == IDC_ACCENT_AMOUNT)
        ShowValue(mixer, IDC_ACCENT_AMOUNT, IDC_ACCENT_AMOUNT_TEXT, SignedDb(beat.feel.accentDb));
    if (id == 0 || id == IDC_HUMANIZE_MS)
        ShowValue(mixer, IDC_HUMANIZE_MS, IDC_HUMANIZE_MS_TEXT, HumanizeTimingText(beat.humanize.timingMs));
    if (id == 0 || id == IDC_HUMANIZE_VELOCITY)
        ShowValue(mixer, IDC_HUMANIZE_VELOCITY, IDC_HUMANIZE_VELOCITY_TEXT, HumanizeVelocityText(beat.humanize.velocityPercent));
}

// The controls into the document's mix, feel, the shown pattern's accents and the MIDI settings.
void ReadMix(platform::Dialog& mixer, BeatDocument& document)
{
    Beat& beat = document.beat;
    for (int track = 1; track <= MixerRows(mixer, beat); ++track) {
        TrackMix mix = beat.tracks[static_cast<std::size_t>(track - 1)].mix;
        mix.levelDb = LevelAtPosition(mixer.sliderPosition(MixerId(IDC_LEVEL1, track)));
        mix.pan = mixer.sliderPosition(MixerId(IDC_PAN1, track));
        mix.mute = mixer.isChecked(MixerId(IDC_MUTE1, track));
        mix.solo = mixer.isChecked(MixerId(IDC_SOLO1, track));
        mix.choke = mixer.spinBoxValue(MixerId(IDC_CHOKE1, track));
        mix.tune = mixer.spinBoxValue(MixerId(IDC_TUNE1, track)) / 100.0;
        mix.startMs = mixer.spinBoxValue(MixerId(IDC_START_MS1, track));
        const int end = mixer.spinBoxValue(MixerId(IDC_END_MS1, track));
        mix.endMs = end > mix.startMs ? std::optional(end) : std::nullopt; // 0, or one not past the start: the sound's end
        SetTrackMix(document, track, mix);
        SetMidiNote(document, track, mixer.spinBoxValue(MixerId(IDC_MIDI_NOTE1, track)));
    }
    beat.feel.swing = static_cast<double>(mixer.sliderPosition(IDC_SWING)) / kSwingScale;
    for (int step = 0; step < kStepsPerRow; ++step)
        SetAccent(document, step, mixer.isChecked(IDC_ACCENT_FIRST + step));
    beat.feel.accentDb = static_cast<double>(mixer.sliderPosition(IDC_ACCENT_AMOUNT)) / kAccentScale;
    beat.midiClock = mixer.isChecked(IDC_MIDI_CLOCK);
    SetHumanize(document, {.timingMs = mixer.sliderPosition(IDC_HUMANIZE_MS), .velocityPercent = mixer.sliderPosition(IDC_HUMANIZE_VELOCITY)});
}

} // namespace

int LevelPosition(const std::optional<double>& levelDb)
{
    // With a minimum of -60 dB, -12 dB gives 1 + 48 * 2 = 97, and LevelAtPosition(97) gives -12
    // back. Nothing is clamped, so the level must already lie within the slider's range.
    return levelDb ? 1 + static_cast<int>(std::lround((*levelDb - kMinLevelDb) * 2)) : 0;
}

std::optional<double> LevelAtPosition(int position)
{
    if (position <= 0)
        return std::nullopt;
    // Dividing by 2.0 keeps the half decibels: position 2 is half a decibel above the minimum.
    return kMinLevelDb + (position - 1) / 2.0;
}

std::string LevelText(const std::optional<double>& levelDb)
{
    return levelDb ? SignedDb(*levelDb) : "off";
}

std::string HumanizeTimingText(int timingMs)
{
    return timingMs == 0 ? "off" : "\u00B1" + std::to_string(timingMs) + " ms";
}

std::string HumanizeVelocityText(int velocityPercent)
{
    return velocityPercent == 0 ? "off" : "\u00B1" + std::to_string(velocityPercent) + " %";
}

std::string PanText(int pan)
{
    if (pan == 0)
        return "C";
    // The letter carries the sign, so -25 shows as "L25".
    return (pan < 0 ? "L" : "R") + std::to_string(std::abs(pan));
}

void OpenMixer(platform::Dialog& main)
{
    auto& state = main.procedureState<MainWindowState>();
    if (!state.mixer) {
        state.mixer.reset(platform::Dialog::CreateModeless(MixerDialogTemplate(), MixerDlgProc));
        state.mixer->procedureState<MixerState>().session = state.session.get();
        // Every change: its rows follow the tracks there are and their names, whatever changed them.
        state.session->addView([&mixer = *state.mixer](const BeatDocument& document, unsigned) { ShowMixInMixer(mixer, document); });
    }
    state.mixer->showWindow();
    state.mixer->raise();
}

void ShowMixInMixer(platform::Dialog& mixer, const BeatDocument& document)
{
    const Beat& beat = document.beat;
    ShowRows(mixer, TrackCount(beat));
    for (int track = 1; track <= MixerRows(mixer, beat); ++track) {
        const BeatTrack& shown = beat.tracks[static_cast<std::size_t>(track - 1)];
        const TrackMix& mix = shown.mix;
        mixer.setText(MixerId(IDC_MIX_NAME1, track), TrackLabel(beat, track));
        mixer.setSliderPosition(MixerId(IDC_LEVEL1, track), LevelPosition(mix.levelDb));
        mixer.setSliderPosition(MixerId(IDC_PAN1, track), mix.pan);
        mixer.setChecked(MixerId(IDC_MUTE1, track), mix.mute);
        mixer.setChecked(MixerId(IDC_SOLO1, track), mix.solo);
        mixer.setSpinBoxValue(MixerId(IDC_CHOKE1, track), mix.choke);
        mixer.setSpinBoxValue(MixerId(IDC_TUNE1, track), static_cast<int>(std::lround(mix.tune * 100)));
        mixer.setSpinBoxValue(MixerId(IDC_START_MS1, track), mix.startMs);
        mixer.setSpinBoxValue(MixerId(IDC_END_MS1, track), mix.endMs.value_or(0));
        mixer.setSpinBoxValue(MixerId(IDC_MIDI_NOTE1, track), shown.midiNote);
    }
    mixer.setSliderPosition(IDC_SWING, static_cast<int>(std::lround(beat.feel.swing * kSwingScale)));
    const PatternCells& pattern = ShownPattern(document);
    for (int step = 0; step < kStepsPerRow; ++step)
        mixer.setChecked(IDC_ACCENT_FIRST + step, pattern.accent[static_cast<std::size_t>(step)]);
    mixer.setSliderPosition(IDC_ACCENT_AMOUNT, static_cast<int>(std::lround(beat.feel.accentDb * kAccentScale)));
    mixer.setChecked(IDC_MIDI_CLOCK, beat.midiClock);
    mixer.setSliderPosition(IDC_HUMANIZE_MS, beat.humanize.timingMs);
    mixer.setSliderPosition(IDC_HUMANIZE_VELOCITY, beat.humanize.velocityPercent);
    ShowTexts(mixer, beat);
}

bool MixerDlgProc(platform::Dialog& mixer, platform::DialogMessage message, int command)
{
    if (message == platform::DialogMessage::Init) {
        for (int track = 1; track <= kTrackCount; ++track)
            SetRowRanges(mixer, track);
        mixer.setSliderRange(IDC_SWING, static_cast<int>(kStraightSwing * kSwingScale),
                             static_cast<int>(kMaxSwing * kSwingScale), 10);
        mixer.setSliderRange(IDC_ACCENT_AMOUNT, 0, static_cast<int>(kMaxAccentDb * kAccentScale), 2);
        mixer.setSliderRange(IDC_HUMANIZE_MS, 0, kMaxHumanizeMs, 5);
        mixer.setSliderRange(IDC_HUMANIZE_VELOCITY, 0, kMaxHumanizeVelocity, 10);
        AddUndoKeys(mixer);
        return true;
    }
    BeatSession* session = mixer.procedureState<MixerState>().session;
    if (message == platform::DialogMessage::Changed) {
        if (session == nullptr || session->showing())
            return true;
        session->edit("Mixer change", kMixerEdits + command, [&](BeatDocument& document) { ReadMix(mixer, document); },
                      kMixChanged);
        ShowTexts(mixer, session->document().beat, command);
        return true;
    }
    if (message == platform::DialogMessage::Command && command == platform::kCancelCommand) {
        mixer.hide(); // Esc and the close box put it away; it keeps its place and settings
        return true;
    }
    if (message == platform::DialogMessage::Command && (command == IDM_UNDO || command == IDM_REDO) && session != nullptr) {
        command == IDM_UNDO ? session->undo() : session->redo(); // the beat's history, from wherever the focus is
        return true;
    }
    return false;
}
