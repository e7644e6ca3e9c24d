#include "StepEditor.h"

#include "MainWindowState.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include <string>
#include <vector>

namespace {

// The editor's own state: the main window, the step it shows (track 1..4, step 0..15), and whether
// it is being filled in (its controls' changes are then not edits).
struct StepState {
    platform::Dialog* main = nullptr;
    int track = 1;
    int step = 0;
    bool showing = false;
};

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

StepValues& ShownStep(platform::Dialog& editor)
{
    const auto& stepState = editor.procedureState<StepState>();
    auto& state = stepState.main->procedureState<MainWindowState>();
    return state.patterns.at(static_cast<std::size_t>(state.shown))
        .values[static_cast<std::size_t>(stepState.track - 1)][static_cast<std::size_t>(stepState.step)];
}

void ShowValues(platform::Dialog& editor)
{
    auto& stepState = editor.procedureState<StepState>();
    stepState.showing = true;
    const StepValues& values = ShownStep(editor);
    editor.setTitle("Track " + std::to_string(stepState.track) + ", step " + std::to_string(stepState.step + 1) + " - " +
                       MainDialogTemplate().caption);
    editor.setSpinBoxValue(IDC_STEP_VELOCITY, values.velocity);
    editor.setSpinBoxValue(IDC_STEP_PROBABILITY, values.probability);
    const std::vector<StepCondition> conditions = Conditions();
    for (std::size_t entry = 0; entry < conditions.size(); ++entry) {
        if (conditions[entry] == values.condition)
            editor.selectListItem(IDC_STEP_CONDITION, static_cast<int>(entry));
    }
    editor.setSpinBoxValue(IDC_STEP_NUDGE, values.nudge);
    editor.setSpinBoxValue(IDC_STEP_RATCHET, values.ratchet);
    stepState.showing = false;
}

// The controls into the step's values.
void ReadValues(platform::Dialog& editor)
{
    StepValues& values = ShownStep(editor);
    values.velocity = static_cast<std::uint8_t>(editor.spinBoxValue(IDC_STEP_VELOCITY));
    values.probability = static_cast<std::uint8_t>(editor.spinBoxValue(IDC_STEP_PROBABILITY));
    const std::vector<StepCondition> conditions = Conditions();
    const int entry = editor.selectedListItem(IDC_STEP_CONDITION);
    if (entry >= 0 && entry < static_cast<int>(conditions.size()))
        values.condition = conditions[static_cast<std::size_t>(entry)];
    values.nudge = static_cast<std::int8_t>(editor.spinBoxValue(IDC_STEP_NUDGE));
    values.ratchet = static_cast<std::uint8_t>(editor.spinBoxValue(IDC_STEP_RATCHET));
}

} // namespace

void OpenStepEditor(platform::Dialog& main, int cellId)
{
    if (cellId < IDC_CELL_FIRST || cellId > IDC_CELL_LAST)
        return;
    auto& state = main.procedureState<MainWindowState>();
    if (!state.stepEditor) {
        state.stepEditor.reset(platform::Dialog::CreateModeless(StepDialogTemplate(), StepDlgProc));
        state.stepEditor->procedureState<StepState>().main = &main;
    }
    auto& stepState = state.stepEditor->procedureState<StepState>();
    stepState.track = (cellId - IDC_CELL_FIRST) / kStepsPerRow + 1;
    stepState.step = (cellId - IDC_CELL_FIRST) % kStepsPerRow;
    ShowValues(*state.stepEditor);
    state.stepEditor->showWindow();
    state.stepEditor->raise();
}

void ShowStepInEditor(platform::Dialog& main)
{
    if (auto& editor = main.procedureState<MainWindowState>().stepEditor)
        ShowValues(*editor);
}

void ShowStepMarks(platform::Dialog& main)
{
    const auto& state = main.procedureState<MainWindowState>();
    const PatternCells& shown = state.patterns.at(static_cast<std::size_t>(state.shown));
    const int resolution = main.selectedListItem(IDC_RESOLUTION);
    const int stepsPerBeat = resolution >= 0 && resolution < kResolutionCount ? kResolutions[resolution].stepsPerBeat : 0;
    for (int track = 1; track <= kTrackCount; ++track) {
        for (int step = 0; step < kStepsPerRow; ++step) {
            const StepValues& values = shown.values[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(step)];
            const bool louderOrSofter = values.velocity != kDefaultVelocity && main.isChecked(CellId(track, step));
            main.setControlMark(CellId(track, step), {.shade = louderOrSofter ? static_cast<float>(values.velocity) / kMaxVelocity : 0.0f,
                                                      .dot = values != StepValues{},
                                                      .bar = stepsPerBeat > 0 && step % stepsPerBeat == 0});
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
        AddUndoKeys(editor);
        return true;
    }
    auto& stepState = editor.procedureState<StepState>();
    if (stepState.main == nullptr)
        return true;
    if (message == platform::DialogMessage::Changed) {
        if (!stepState.showing) {
            ReadValues(editor);
            stepState.main->procedureState<MainWindowState>().lastStepControl = command;
            stepState.main->sendCommand(IDM_STEP_CHANGED);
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
        ShownStep(editor) = {};
        ShowValues(editor);
        stepState.main->procedureState<MainWindowState>().lastStepControl = -1;
        stepState.main->sendCommand(IDM_STEP_CHANGED);
        return true;
    case IDM_UNDO:
    case IDM_REDO:
        stepState.main->sendCommand(command);
        return true;
    default:
        return false;
    }
}
