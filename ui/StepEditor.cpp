#include "StepEditor.h"

#include "EditHistory.h"
#include "MainWindowState.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// The editor's own state: the session whose beat it edits, the step it shows (a track from 1, step
// 0..15), and whether it is being filled in (its controls' changes are then not edits).
struct StepState {
    BeatSession* session = nullptr;
    int track = 1;
    int step = 0;
    bool showing = false;
};

// Edits of the step editor's boxes are kept apart from the other windows': changes of one box in a row
// make one edit.
constexpr int kStepEdits = 300000;

// The conditions in the order the list offers them: always, the first pass, all but the first, then
// every A:B.
std::vector<StepCondition> Conditions()
{
    using Kind = StepCondition::Kind;
    std::vector<StepCondition> conditions{{}, {.kind = Kind::First}, {.kind = Kind::NotFirst}};
    for (int every = 2; every <= kMaxConditionPasses; ++every) {
        for (int pass = 1; pass <= every; ++pass)
            conditions.push_back({.kind = Kind::Every, .pass = static_cast<std::uint8_t>(pass), .every = static_cast<std::uint8_t>(every)});
    }
    return conditions;
}

std::string ConditionEntry(const StepCondition& condition)
{
    using Kind = StepCondition::Kind;
    switch (condition.kind) {
    case Kind::Always:
        return "always";
    case Kind::First:
        return "first pass";
    case Kind::NotFirst:
        return "not the first";
    case Kind::Every:
        return std::to_string(condition.pass) + ":" + std::to_string(condition.every);
    }
    return {};
}

const StepValues& ShownStep(platform::Dialog& editor, const BeatDocument& document)
{
    const auto& stepState = editor.procedureState<StepState>();
    return ShownPattern(document).tracks.at(static_cast<std::size_t>(stepState.track - 1)).values[static_cast<std::size_t>(stepState.step)];
}

// "Track 2 (snare), step 5 - Tamboro 3"; a track without a name is only its number.
std::string StepTitle(const Beat& beat, int track, int step)
{
    const std::string name = TrackName(beat, track);
    return "Track " + std::to_string(track) + (name.empty() ? "" : " (" + name + ")") + ", step " + std::to_string(step + 1) +
           " - " + MainDialogTemplate().caption;
}

void ShowValues(platform::Dialog& editor, const BeatDocument& document)
{
    auto& stepState = editor.procedureState<StepState>();
    if (stepState.track > TrackCount(document.beat)) {
        editor.hide(); // its track was removed: there is no step left to show
        return;
    }
    const bool showing = std::exchange(stepState.showing, true);
    const StepValues& values = ShownStep(editor, document);
    editor.setTitle(StepTitle(document.beat, stepState.track, stepState.step));
    editor.setSpinBoxValue(IDC_STEP_VELOCITY, values.velocity);
    editor.setSpinBoxValue(IDC_STEP_PROBABILITY, values.probability);
    const std::vector<StepCondition> conditions = Conditions();
    for (std::size_t entry = 0; entry < conditions.size(); ++entry) {
        if (conditions[entry] == values.condition)
            editor.selectListItem(IDC_STEP_CONDITION, static_cast<int>(entry));
    }
    editor.setSpinBoxValue(IDC_STEP_NUDGE, values.nudge);
    editor.setSpinBoxValue(IDC_STEP_RATCHET, values.ratchet);
    editor.setSpinBoxValue(IDC_STEP_TRACK_LENGTH, TrackLength(ShownPattern(document), stepState.track));
    stepState.showing = showing;
}

// The controls as the step's values.
StepValues ReadValues(platform::Dialog& editor)
{
    StepValues values;
    values.velocity = static_cast<std::uint8_t>(editor.spinBoxValue(IDC_STEP_VELOCITY));
    values.probability = static_cast<std::uint8_t>(editor.spinBoxValue(IDC_STEP_PROBABILITY));
    const std::vector<StepCondition> conditions = Conditions();
    const int entry = editor.selectedListItem(IDC_STEP_CONDITION);
    if (entry >= 0 && entry < static_cast<int>(conditions.size()))
        values.condition = conditions[static_cast<std::size_t>(entry)];
    values.nudge = static_cast<std::int8_t>(editor.spinBoxValue(IDC_STEP_NUDGE));
    values.ratchet = static_cast<std::uint8_t>(editor.spinBoxValue(IDC_STEP_RATCHET));
    return values;
}

// Gives the step `values` as an edit; `control` is the box whose changes in a row make one, or -1.
void EditStep(platform::Dialog& editor, const StepValues& values, int control)
{
    const auto& stepState = editor.procedureState<StepState>();
    stepState.session->edit("Step values change", control >= 0 ? kStepEdits + control : -1,
                            [&](BeatDocument& document) { SetStepValues(document, stepState.track, stepState.step, values); },
                            kStepChanged);
}

} // namespace

void OpenStepEditor(platform::Dialog& main, int cellId)
{
    auto& state = main.procedureState<MainWindowState>();
    const CellPlace cell = CellOfId(cellId);
    if (cell.track == 0 || cell.track > TrackCount(state.session->document().beat))
        return;
    if (!state.stepEditor) {
        state.stepEditor.reset(platform::Dialog::CreateModeless(StepDialogTemplate(), StepDlgProc));
        state.stepEditor->procedureState<StepState>().session = state.session.get();
        // Every change: the title follows the track's name, the length box its pattern, and a track
        // removed takes the editor's step with it.
        state.session->addView([&editor = *state.stepEditor](const BeatDocument& document, unsigned) { ShowValues(editor, document); });
    }
    auto& stepState = state.stepEditor->procedureState<StepState>();
    stepState.track = cell.track;
    stepState.step = cell.step;
    ShowValues(*state.stepEditor, state.session->document());
    state.stepEditor->showWindow();
    state.stepEditor->raise();
}

void ShowStepMarks(platform::Dialog& main, const BeatDocument& document)
{
    const PatternCells& shown = ShownPattern(document);
    const int resolution = document.beat.resolution;
    const int stepsPerBeat = resolution >= 0 && resolution < kResolutionCount ? kResolutions[resolution].stepsPerBeat : 0;
    for (int track = 1; track <= TrackCount(document.beat); ++track) {
        const TrackSteps& row = shown.tracks[static_cast<std::size_t>(track - 1)];
        for (int step = 0; step < kStepsPerRow; ++step) {
            const StepValues& values = row.values[static_cast<std::size_t>(step)];
            const bool louderOrSofter = values.velocity != kDefaultVelocity && row.steps[static_cast<std::size_t>(step)];
            main.setControlMark(CellId(track, step), {.shade = louderOrSofter ? static_cast<float>(values.velocity) / kMaxVelocity : 0.0f,
                                                      .dot = values != StepValues{},
                                                      .bar = stepsPerBeat > 0 && step % stepsPerBeat == 0,
                                                      .greyed = main.controlMark(CellId(track, step)).greyed}); // the grid's own
        }
    }
}

bool StepDlgProc(platform::Dialog& editor, platform::DialogMessage message, int command)
{
    if (message == platform::DialogMessage::Init) {
        editor.setSpinBoxRange(IDC_STEP_VELOCITY, 1, kMaxVelocity);
        editor.setSpinBoxRange(IDC_STEP_PROBABILITY, 0, 100);
        for (const StepCondition& condition : Conditions())
            editor.addListItem(IDC_STEP_CONDITION, ConditionEntry(condition));
        editor.setSpinBoxRange(IDC_STEP_NUDGE, -kMaxNudge, kMaxNudge);
        editor.setSpinBoxRange(IDC_STEP_RATCHET, 1, kMaxRatchet);
        editor.setSpinBoxRange(IDC_STEP_TRACK_LENGTH, 1, kStepsPerRow);
        AddUndoKeys(editor);
        return true;
    }
    auto& stepState = editor.procedureState<StepState>();
    if (stepState.session == nullptr)
        return true;
    BeatSession& session = *stepState.session;
    if (message == platform::DialogMessage::Changed) {
        if (stepState.showing || session.showing())
            return true;
        if (command == IDC_STEP_TRACK_LENGTH) {
            const int length = editor.spinBoxValue(IDC_STEP_TRACK_LENGTH);
            session.edit("Track " + std::to_string(stepState.track) + " length change", kStepEdits + command,
                         [&](BeatDocument& document) { SetTrackLength(document, stepState.track, length); }, kCellsChanged | kStepChanged);
        } else {
            EditStep(editor, ReadValues(editor), command);
        }
        return true;
    }
    if (message != platform::DialogMessage::Command)
        return false;
    switch (command) {
    case platform::kCancelCommand:
        editor.hide(); // Esc and the close box put it away
        return true;
    case IDC_STEP_RESET:
        EditStep(editor, {}, -1);
        return true;
    case IDM_UNDO:
        session.undo();
        return true;
    case IDM_REDO:
        session.redo();
        return true;
    default:
        return false;
    }
}
