/*
 * Describes the program's windows as data: which controls each has, where they sit, how they
 * behave and what a screen reader calls them. Small helpers make one control each, a builder per
 * window collects them into a DialogTemplate, and a public function hands out that template, built
 * once and then shared. A platform::Dialog is made from such a template and turns its dialog units
 * into pixels for the window's font. Two further functions give the controls of a single track's
 * row, also for tracks that the templates do not hold. The order in which controls are added
 * matters, since it becomes the tab order.
 */
#include "Templates.h"

#include "resource.h"

#include <string>

using namespace platform;
using namespace platform::style;

namespace {

// The styles shared by the controls below. A text label has no kTabStop, so the keyboard passes
// over it; the buttons, boxes and sliders have it and can be reached with Tab.
constexpr std::uint32_t kControl = kChild | kVisible;
constexpr std::uint32_t kButton = kControl | kTabStop | kPushButton;
constexpr std::uint32_t kEdit = kControl | kBorder | kTabStop | kEditAutoHorizontalScroll;
constexpr std::uint32_t kLabel = kControl | kGroup | kStaticLeft;

// The helpers use designated initializers, which must keep the order in which ControlTemplate
// declares its members; members left out keep their defaults.
ControlTemplate Button(int id, const char* text, DialogRect rect)
{
    return {.id = id, .kind = ControlClass::Button, .text = text, .rect = rect, .style = kButton};
}

// The label goes into accessibleName and not into text, so it is read out for the box but does not
// appear in it as content.
ControlTemplate Edit(int id, DialogRect rect, const char* label)
{
    return {.id = id, .kind = ControlClass::Edit, .rect = rect, .style = kEdit, .accessibleName = label};
}

// Labels share the id IDC_STATIC, so a single one cannot be picked out by id later. Text that has
// to change while the window is open needs a control with its own id, as Value() makes.
ControlTemplate Label(const char* text, DialogRect rect, std::uint32_t extra = 0)
{
    return {.id = IDC_STATIC, .kind = ControlClass::Static, .text = text, .rect = rect, .style = kLabel | extra};
}

// Row y and left edge of each track's cells; track 3 sits two units further left.
constexpr int kCellRowY[kTrackCount] = {23, 55, 86, 116};
// Both tables are indexed by track - 1, as tracks count from one. The tops are 32, 31 and 30 units
// apart, so they are listed and not computed from a pitch.
constexpr int kCellRowX[kTrackCount] = {9, 9, 7, 9};

// Tracks past the fourth follow it a row pitch apart, in track 4's layout.
constexpr int kRowPitch = 31;
// Track 4's cells end at 116 + 8 = 124, and the first control below the grid, About, begins at
// 126. When a row or one of the lower controls is moved, this edge must stay between them, or a
// control would end up on the wrong side of the scrolling band.
constexpr int kMainRowsHeight = 126; // from the window's top to the controls below the grid
// With four tracks in the template the band may grow to 126 + (8 - 4) * 31 = 250 units. That just
// holds track 8, whose cells end at 116 + 4 * 31 + 8 = 248.
constexpr int kShownTracks = 8;      // past these the rows scroll

// Tracks count from one but steps from zero, so the spoken name adds one to the step: Cell(2, 0,
// ...) is read as "Track 2, step 1". A cell has no text, so this name is all that tells it from
// its neighbours for a screen reader.
ControlTemplate Cell(int track, int step, DialogRect rect)
{
    return {
        .id = CellId(track, step),
        .kind = ControlClass::Button,
        .rect = rect,
        .style = kControl | kTabStop | kAutoCheckBox,
        .accessibleName = "Track " + std::to_string(track) + ", step " + std::to_string(step + 1),
    };
}

// Adds the cells row by row, so Tab runs through one track's steps before it goes to the next
// track.
void AddPatternCells(std::vector<ControlTemplate>& controls)
{
    for (int track = 1; track <= kTrackCount; ++track) {
        // Cells are 8 units wide and 10 apart, which leaves a gap of 2. Track 3's step 2, the
        // third cell, lands at x = 7 + 10 * 2 = 27, y = 86.
        for (int step = 0; step < kStepsPerRow; ++step)
            controls.push_back(Cell(track, step, {kCellRowX[track - 1] + 10 * step, kCellRowY[track - 1], 8, 8}));
    }
}

DialogTemplate BuildMainTemplate()
{
    DialogTemplate dialog{
        .id = IDD_MAIN,
        .style = kPopup | kCaption | kSystemMenu | kModalFrame | kSetFont | k3DLook,
        .rect = {0, 0, 200, 177},
        .caption = "Tamboro 3",
        .font = {.face = "Arial", .points = 8},
    };
    auto& c = dialog.controls;
    // The order of these calls is the tab order, and it differs from the layout: Exit comes first,
    // then the first file box, the four Browse buttons, the other file boxes and the cells. No
    // button here has kDefaultPushButton, so Return outside a push button sends kOkCommand to the
    // window's procedure.
    c.push_back(Button(IDC_EXIT, "Exit", {143, 156, 50, 14}));
    c.push_back(Edit(IDC_FILE1, {7, 7, 140, 14}, "Track 1 file"));
    c.push_back(Button(IDC_BROWSE1, "Browse", {150, 7, 43, 14}));
    c.push_back(Button(IDC_BROWSE2, "Browse", {149, 36, 44, 14}));
    c.push_back(Button(IDC_BROWSE3, "Browse", {150, 66, 43, 14}));
    c.push_back(Button(IDC_BROWSE4, "Browse", {150, 97, 43, 14}));
    c.push_back(Edit(IDC_FILE2, {7, 35, 140, 14}, "Track 2 file"));
    c.push_back(Edit(IDC_FILE3, {7, 66, 139, 14}, "Track 3 file"));
    c.push_back(Edit(IDC_FILE4, {7, 97, 139, 14}, "Track 4 file"));
    AddPatternCells(c);
    // The caption is a separate control, so its text is given a second time as the box's
    // accessible name. Change both together.
    c.push_back(Edit(IDC_BPM, {56, 127, 48, 13}, "Beats/Minute:"));
    c.push_back(Label("Beats/Minute:", {7, 130, 46, 8}));
    c.push_back(Button(IDC_START, "Start", {107, 127, 29, 12}));
    c.push_back(Button(IDC_STOP, "Stop", {107, 141, 29, 12}));
    c.push_back(Edit(IDC_BEATS, {56, 141, 48, 13}, "Beats/Pattern:"));
    c.push_back(Label("Beats/Pattern:", {7, 143, 48, 8}));
    c.push_back(Button(IDC_ABOUT, "About", {164, 126, 29, 12}));
    c.push_back(Label("Check Resolution", {7, 158, 56, 8}));
    // A height of 50 from y = 156 would reach 206, past the window's 177. As in Win32 templates, a
    // drop-down's height takes in its opened list, not just the closed box.
    c.push_back({
        .id = IDC_RESOLUTION,
        .kind = ControlClass::ComboBox,
        .rect = {66, 156, 43, 50},
        .style = kControl | kVerticalScroll | kTabStop | kComboDropDownList,
        .accessibleName = "Check Resolution",
    });
    c.push_back(Button(IDC_HELP, "Help", {164, 140, 29, 12}));
    // The tracks' rows scroll past eight of them; the controls below stay in view.
    dialog.rows = {.top = 0, .height = kMainRowsHeight, .maxHeight = kMainRowsHeight + (kShownTracks - kTrackCount) * kRowPitch};
    return dialog;
}

DialogTemplate BuildAboutTemplate()
{
    DialogTemplate dialog{
        .id = IDD_ABOUT,
        .style = kCaption | kSystemMenu | kModalFrame | kSetFont | k3DLook,
        .rect = {22, 17, 145, 90},
        .caption = "About Tamboro",
        .font = {.face = "Arial", .points = 9},
    };
    auto& c = dialog.controls;
    c.push_back(Label("Tamboro Version 3", {6, 5, 94, 8}, kStaticNoPrefix));
    c.push_back(Label("Copyright \u00A9 2026 Tamboro", {6, 15, 87, 8}));
    // The default button, so Return presses it wherever the focus is. There is no Cancel button,
    // but Esc and the close box still send kCancelCommand, which the procedure has to expect.
    c.push_back({
        .id = IDOK,
        .kind = ControlClass::Button,
        .text = "OK",
        .rect = {49, 71, 42, 12},
        .style = kControl | kDefaultPushButton | kGroup | kTabStop,
    });
    c.push_back(Label("Tamboro Authors", {6, 25, 60, 8}));
    c.push_back(Label("https://tamboro.example.org", {6, 35, 92, 8}));
    c.push_back(Label("Drum sounds made by the authors", {6, 45, 119, 8}));
    c.push_back(Label("All included samples are royalty-free.", {6, 55, 119, 8}));
    return dialog;
}

// The template holds no range or position for a slider; those are set on the finished window with
// Dialog::setSliderRange and setSliderPosition.
ControlTemplate Slider(int id, DialogRect rect, std::string name)
{
    return {.id = id, .kind = ControlClass::Slider, .rect = rect, .style = kControl | kTabStop, .accessibleName = std::move(name)};
}

// A label with an id of its own and no text yet, to be filled with Dialog::setText.
// kStaticNoPrefix is there so that an ampersand in such a text shows as itself and does not mark
// an access key.
ControlTemplate Value(int id, DialogRect rect)
{
    return {.id = id, .kind = ControlClass::Static, .rect = rect, .style = kLabel | kStaticNoPrefix};
}

// The spoken name is separate from the text because the mixer's mute and solo boxes show no
// caption and would otherwise have nothing to be called by.
ControlTemplate CheckBox(int id, const char* text, DialogRect rect, std::string name)
{
    return {.id = id, .kind = ControlClass::Button, .text = text, .rect = rect,
            .style = kControl | kTabStop | kAutoCheckBox, .accessibleName = std::move(name)};
}

// As with a slider, the range and the number are not part of the template; Dialog::setSpinBoxRange
// and setSpinBoxValue supply them.
ControlTemplate SpinBox(int id, DialogRect rect, std::string name)
{
    return {.id = id, .kind = ControlClass::SpinBox, .rect = rect, .style = kControl | kBorder | kTabStop,
            .accessibleName = std::move(name)};
}

} // namespace

// Works from the track number alone, with no upper limit, so it serves the rows in the mixer's
// template and rows added to an open window alike. It must not call MixerDialogTemplate(): that
// template is built through this function, and entering the static's initialization again while it
// runs is undefined.
std::vector<ControlTemplate> MixerRowControls(int track)
{
    // Track 1 sits at kMixerRowTop and each later track kMixerRowHeight lower. The offsets added
    // to y centre the smaller controls on the 14-unit sliders: (14 - 8) / 2 = 3 for the texts and
    // (14 - 10) / 2 = 2 for the check boxes.
    const int y = kMixerRowTop + kMixerRowHeight * (track - 1);
    const std::string name = "Track " + std::to_string(track);
    return {
        Value(MixerId(IDC_MIX_NAME1, track), {7, y + 3, 56, 8}),
        Slider(MixerId(IDC_LEVEL1, track), {66, y, 90, 14}, name + " level"),
        Value(MixerId(IDC_LEVEL_TEXT1, track), {158, y + 3, 34, 8}),
        Slider(MixerId(IDC_PAN1, track), {196, y, 60, 14}, name + " pan"),
        Value(MixerId(IDC_PAN_TEXT1, track), {258, y + 3, 20, 8}),
        CheckBox(MixerId(IDC_MUTE1, track), "", {283, y + 2, 10, 10}, name + " mute"),
        CheckBox(MixerId(IDC_SOLO1, track), "", {309, y + 2, 10, 10}, name + " solo"),
        SpinBox(MixerId(IDC_MIDI_NOTE1, track), {334, y, 30, 14}, name + " MIDI note"),
        SpinBox(MixerId(IDC_CHOKE1, track), {370, y, 28, 14}, name + " choke group"),
        SpinBox(MixerId(IDC_TUNE1, track), {402, y, 38, 14}, name + " tune in cents"),
        SpinBox(MixerId(IDC_START_MS1, track), {442, y, 38, 14}, name + " start in milliseconds"),
        SpinBox(MixerId(IDC_END_MS1, track), {482, y, 38, 14}, name + " end in milliseconds, 0 for the sound's end"),
    };
}

namespace {

// Beside the main window: a row per track (name, level, pan, mute, solo, MIDI note, choke group), then the swing, the
// accent row and its amount, whether a MIDI clock is sent, and the humanize beside them.
DialogTemplate BuildMixerTemplate()
{
    // The left edge of 205 clears the main window, whose template is 200 units wide. Widening that
    // one means moving this window and the others placed beside it.
    DialogTemplate dialog{
        .id = IDD_MIXER,
        .style = kPopup | kCaption | kSystemMenu | kModalFrame | kSetFont | k3DLook,
        .rect = {205, 0, 524, 156},
        .caption = "Mixer - Tamboro 3",
        .font = {.face = "Arial", .points = 8},
    };
    auto& c = dialog.controls;
    // The columns' headings; the rows' boxes carry no caption of their own, and are named for screen
    // readers by their track and column.
    c.push_back(Label("Level", {66, 6, 90, 8}));
    // The headings repeat the x positions written in MixerRowControls, apart from Mute and Solo,
    // which start 3 units further left to sit over their narrow boxes. A column moved there has to
    // be moved here too.
    c.push_back(Label("Pan", {196, 6, 60, 8}));
    c.push_back(Label("Mute", {280, 6, 26, 8}));
    c.push_back(Label("Solo", {306, 6, 26, 8}));
    c.push_back(Label("MIDI note", {334, 6, 34, 8}));
    c.push_back(Label("Choke", {370, 6, 30, 8}));
    c.push_back(Label("Tune", {402, 6, 38, 8}));
    c.push_back(Label("Start", {442, 6, 38, 8}));
    c.push_back(Label("End", {482, 6, 38, 8}));
    for (int track = 1; track <= kTrackCount; ++track) {
        // Taking the rows from MixerRowControls keeps them in line with rows made later by the
        // same function.
        const std::vector<ControlTemplate> row = MixerRowControls(track);
        c.insert(c.end(), row.begin(), row.end());
    }
    // From here down the positions are plain numbers and do not follow kMixerRowTop,
    // kMixerRowHeight or kTrackCount. If one of those changes, the controls from y = 96 on must be
    // moved so that they stay below the rows.
    c.push_back(Label("Swing", {7, 99, 56, 8}));
    c.push_back(Slider(IDC_SWING, {66, 96, 90, 14}, "Swing"));
    c.push_back(Value(IDC_SWING_TEXT, {158, 99, 34, 8}));
    c.push_back(Label("Accent", {7, 118, 56, 8}));
    // The accent cells have the size and spacing of the pattern cells. Their ids run on from
    // IDC_ACCENT_FIRST, so kStepsPerRow consecutive ids must be kept free for them.
    for (int step = 0; step < kStepsPerRow; ++step) {
        c.push_back({
            .id = IDC_ACCENT_FIRST + step,
            .kind = ControlClass::Button,
            .rect = {66 + 10 * step, 118, 8, 8},
            .style = kControl | kTabStop | kAutoCheckBox,
            .accessibleName = "Accent, step " + std::to_string(step + 1),
        });
    }
    c.push_back(Label("Accent amount", {7, 137, 56, 8}));
    c.push_back(Slider(IDC_ACCENT_AMOUNT, {66, 134, 90, 14}, "Accent amount"));
    c.push_back(Value(IDC_ACCENT_AMOUNT_TEXT, {158, 137, 34, 8}));
    c.push_back(CheckBox(IDC_MIDI_CLOCK, "Send MIDI clock", {290, 136, 74, 10}, "Send MIDI clock"));
    // The humanize sliders stand above the MIDI clock box but are added after it, so Tab reaches
    // them last.
    c.push_back(Label("Humanize timing", {290, 99, 62, 8}));
    c.push_back(Slider(IDC_HUMANIZE_MS, {356, 96, 90, 14}, "Humanize timing"));
    c.push_back(Value(IDC_HUMANIZE_MS_TEXT, {448, 99, 34, 8}));
    c.push_back(Label("Humanize velocity", {290, 117, 62, 8}));
    c.push_back(Slider(IDC_HUMANIZE_VELOCITY, {356, 114, 90, 14}, "Humanize velocity"));
    c.push_back(Value(IDC_HUMANIZE_VELOCITY_TEXT, {448, 117, 34, 8}));
    // The tracks' rows scroll past eight of them; the settings below stay in view.
    dialog.rows = {.top = kMixerRowTop, .height = kMixerRowHeight * kTrackCount, .maxHeight = kMixerRowHeight * kMixerShownRows};
    return dialog;
}

// Gives the same control as Button(), whose kButton combines these same three styles.
ControlTemplate PushButton(int id, const char* text, DialogRect rect)
{
    return {.id = id, .kind = ControlClass::Button, .text = text, .rect = rect, .style = kControl | kTabStop | kPushButton};
}

// Beside the main window, below the Mixer: the patterns (the one shown, copied onto another, cleared),
// then the song: whether Start plays it, the row being edited with its pattern and repeats, and the
// commands on the rows; last, where the song is heard.
DialogTemplate BuildSongTemplate()
{
    // The top of 170 leaves 14 units below the Mixer, which is 156 high and starts at 0.
    DialogTemplate dialog{
        .id = IDD_SONG,
        .style = kPopup | kCaption | kSystemMenu | kModalFrame | kSetFont | k3DLook,
        .rect = {205, 170, 232, 140},
        .caption = "Song - Tamboro 3",
        .font = {.face = "Arial", .points = 8},
    };
    auto& c = dialog.controls;
    c.push_back(Label("Pattern", {7, 9, 40, 8}));
    c.push_back(SpinBox(IDC_SONG_PATTERN, {50, 6, 30, 14}, "Pattern"));
    c.push_back(Value(IDC_SONG_PATTERN_COUNT, {84, 9, 40, 8}));
    // The letter after an ampersand is the button's access key. This window uses L, C, P, A, R, U
    // and D; a new caption needs a letter that is not among them.
    c.push_back(PushButton(IDC_SONG_CLEAR, "C&lear", {176, 6, 50, 14}));
    c.push_back(Label("Copy it to", {7, 27, 40, 8}));
    c.push_back(SpinBox(IDC_SONG_COPY_TO, {50, 24, 30, 14}, "Copy to pattern"));
    c.push_back(PushButton(IDC_SONG_COPY, "&Copy", {176, 24, 50, 14}));
    c.push_back(CheckBox(IDC_SONG_PLAY, "&Play song", {7, 48, 80, 10}, "Play song"));
    c.push_back(Label("Song row", {7, 67, 40, 8}));
    c.push_back(SpinBox(IDC_SONG_ROW, {50, 64, 30, 14}, "Song row"));
    c.push_back(Value(IDC_SONG_ROW_COUNT, {84, 67, 60, 8}));
    c.push_back(Label("Pattern", {7, 85, 40, 8}));
    // The names of this box and the repeats box speak of row 1 only as a start. When another row
    // is being edited they have to be replaced through Dialog::setAccessibleName, or a screen
    // reader would announce the wrong row.
    c.push_back(SpinBox(IDC_SONG_ROW_PATTERN, {50, 82, 30, 14}, "Song row 1, pattern"));
    c.push_back(Label("Repeats", {90, 85, 34, 8}));
    c.push_back(SpinBox(IDC_SONG_ROW_REPEATS, {126, 82, 30, 14}, "Song row 1, repeats"));
    c.push_back(PushButton(IDC_SONG_ADD_ROW, "&Add row", {7, 102, 52, 14}));
    c.push_back(PushButton(IDC_SONG_REMOVE_ROW, "&Remove row", {62, 102, 56, 14}));
    c.push_back(PushButton(IDC_SONG_ROW_UP, "Move &up", {121, 102, 50, 14}));
    c.push_back(PushButton(IDC_SONG_ROW_DOWN, "Move &down", {174, 102, 52, 14}));
    c.push_back(Value(IDC_SONG_HEARD, {7, 124, 219, 8}));
    return dialog;
}

// A step's own values, each a box with its label: velocity, chance, condition, nudge and roll; then the
// length of its track in the pattern.
DialogTemplate BuildStepTemplate()
{
    // The song window ends at 205 + 232 = 437, so a left edge of 445 puts this one 8 units to its
    // right, with the same top.
    DialogTemplate dialog{
        .id = IDD_STEP,
        .style = kPopup | kCaption | kSystemMenu | kModalFrame | kSetFont | k3DLook,
        .rect = {445, 170, 140, 136},
        .caption = "Step - Tamboro 3",
        .font = {.face = "Arial", .points = 8},
    };
    auto& c = dialog.controls;
    // Each line is 18 units below the one before, with its label 3 units lower than its box to
    // centre the text. Another line means moving Reset and raising the window's height of 136.
    c.push_back(Label("Velocity", {7, 9, 60, 8}));
    c.push_back(SpinBox(IDC_STEP_VELOCITY, {80, 6, 52, 14}, "Velocity"));
    c.push_back(Label("Probability (%)", {7, 27, 60, 8}));
    c.push_back(SpinBox(IDC_STEP_PROBABILITY, {80, 24, 52, 14}, "Probability (%)"));
    c.push_back(Label("Condition", {7, 45, 60, 8}));
    // The height of 100 covers the opened list as well; the closed box has to fit the 18 units
    // before the next line. The choices themselves are not in the template.
    c.push_back({.id = IDC_STEP_CONDITION, .kind = ControlClass::ComboBox, .rect = {80, 42, 52, 100},
                 .style = kControl | kTabStop | kVerticalScroll | kComboDropDownList, .accessibleName = "Condition"});
    c.push_back(Label("Nudge (%)", {7, 63, 60, 8}));
    c.push_back(SpinBox(IDC_STEP_NUDGE, {80, 60, 52, 14}, "Nudge (%)"));
    c.push_back(Label("Ratchet", {7, 81, 60, 8}));
    c.push_back(SpinBox(IDC_STEP_RATCHET, {80, 78, 52, 14}, "Ratchet"));
    c.push_back(Label("Track length", {7, 99, 60, 8}));
    c.push_back(SpinBox(IDC_STEP_TRACK_LENGTH, {80, 96, 52, 14}, "Track length"));
    c.push_back(PushButton(IDC_STEP_RESET, "&Reset", {80, 116, 52, 14}));
    return dialog;
}

// The text holds the column headings with tabs between them, the same form a row takes in
// Dialog::addListItem. Rows have to bring their columns in the order of the headings.
ControlTemplate ListView(int id, const char* headings, DialogRect rect, const char* name)
{
    return {.id = id, .kind = ControlClass::ListView, .text = headings, .rect = rect,
            .style = kControl | kBorder | kTabStop | kVerticalScroll, .accessibleName = name};
}

// Beside the main window: the kits found, with what each holds and whose it is; below, the chosen kit's
// instruments, and beside them what can be done with the kit: put it onto the beat, hear an instrument,
// open a kit from a folder, import one from an archive. Last, a line on the list or the kit.
DialogTemplate BuildKitsTemplate()
{
    // This window opens at the Mixer's position, 205 and 0, so the two overlap when both are shown
    // and neither has been moved.
    DialogTemplate dialog{
        .id = IDD_KITS,
        .style = kPopup | kCaption | kSystemMenu | kModalFrame | kSetFont | k3DLook,
        .rect = {205, 0, 330, 206},
        .caption = "Kits - Tamboro 3",
        .font = {.face = "Arial", .points = 8},
    };
    auto& c = dialog.controls;
    // Each caption with an access key comes right before its list. By the usual dialog convention
    // a label's key moves the focus to the control that follows it, so nothing should be added
    // between the two.
    c.push_back(Label("&Kits", {7, 6, 60, 8}));
    c.push_back(ListView(IDC_KITS_LIST, "Name\tInstruments\tAuthor\tLicence", {7, 16, 316, 82}, "Kits"));
    c.push_back(Label("I&nstruments", {7, 104, 60, 8}));
    c.push_back(ListView(IDC_KIT_INSTRUMENTS, "Instrument\tMIDI note\tLayers", {7, 114, 232, 72}, "Instruments"));
    c.push_back(PushButton(IDC_KITS_USE, "&Use Kit", {246, 114, 77, 14}));
    c.push_back(PushButton(IDC_KITS_HEAR, "&Hear", {246, 132, 77, 14}));
    c.push_back(PushButton(IDC_KITS_OPEN_FOLDER, "Open &Folder...", {246, 154, 77, 14}));
    c.push_back(PushButton(IDC_KITS_IMPORT, "&Import...", {246, 172, 77, 14}));
    c.push_back(Value(IDC_KITS_STATUS, {7, 192, 316, 8}));
    return dialog;
}

// A question of one line about a track: its name, its length; the window's procedure sets the caption
// and the question.
DialogTemplate BuildTrackPromptTemplate()
{
    DialogTemplate dialog{
        .id = IDD_TRACK_PROMPT,
        .style = kCaption | kSystemMenu | kModalFrame | kSetFont | k3DLook,
        .rect = {30, 40, 190, 62},
        .font = {.face = "Arial", .points = 8},
    };
    auto& c = dialog.controls;
    c.push_back({.id = IDC_PROMPT_LABEL, .kind = ControlClass::Static, .rect = {7, 7, 176, 8}, .style = kLabel | kStaticNoPrefix});
    // The first control here that takes the focus, so Dialog::showWindow starts the user in the
    // box. Return then presses OK, the default button.
    c.push_back(Edit(IDC_PROMPT_TEXT, {7, 18, 176, 14}, ""));
    c.push_back({.id = IDOK, .kind = ControlClass::Button, .text = "OK", .rect = {79, 40, 50, 14},
                 .style = kControl | kDefaultPushButton | kTabStop});
    c.push_back(Button(IDCANCEL, "Cancel", {133, 40, 50, 14}));
    return dialog;
}

} // namespace

// This and the similar functions below build their template on the first call and return the same
// constant object from then on. The reference stays valid until the program ends; a caller that
// wants a variation must change a copy.
const DialogTemplate& TrackPromptTemplate()
{
    static const DialogTemplate dialog = BuildTrackPromptTemplate();
    return dialog;
}

const DialogTemplate& StepDialogTemplate()
{
    static const DialogTemplate dialog = BuildStepTemplate();
    return dialog;
}

const DialogTemplate& KitsDialogTemplate()
{
    static const DialogTemplate dialog = BuildKitsTemplate();
    return dialog;
}

const DialogTemplate& SongDialogTemplate()
{
    static const DialogTemplate dialog = BuildSongTemplate();
    return dialog;
}

const DialogTemplate& MixerDialogTemplate()
{
    static const DialogTemplate dialog = BuildMixerTemplate();
    return dialog;
}

const DialogTemplate& MainDialogTemplate()
{
    static const DialogTemplate dialog = BuildMainTemplate();
    return dialog;
}

// Gives one track's controls in the order file box, Browse, cells, with tracks counted from one.
// Tracks in the template are copied out of it; later ones are computed from track 4's layout, so
// both kinds of row look alike.
std::vector<ControlTemplate> MainTrackRow(int track)
{
    std::vector<ControlTemplate> row;
    if (track <= kTrackCount) {
        // The template's own, in the row's order.
        const auto& controls = MainDialogTemplate().controls;
        // The template keeps the Browse buttons together, apart from their file boxes, so the
        // controls are looked up by id to get the row's own order. An id the template lacks is
        // passed over without notice and leaves the row shorter.
        for (const int id : {FileBoxId(track), BrowseButtonId(track)}) {
            for (const ControlTemplate& control : controls) {
                if (control.id == id)
                    row.push_back(control);
            }
        }
        for (int step = 0; step < kStepsPerRow; ++step) {
            for (const ControlTemplate& control : controls) {
                if (control.id == CellId(track, step))
                    row.push_back(control);
            }
        }
        return row;
    }
    // Track 5 gets 31 * (5 - 4) = 31, which puts its file box at 97 + 31 = 128 and its cells at
    // 116 + 31 = 147. That is where the template has the tempo controls, so the row relies on the
    // window moving these down as its band grows.
    const int below = kRowPitch * (track - kTrackCount);
    const std::string name = "Track " + std::to_string(track) + " file";
    row.push_back({.id = FileBoxId(track), .kind = ControlClass::Edit, .rect = {7, 97 + below, 139, 14}, .style = kEdit,
                   .accessibleName = name});
    row.push_back(Button(BrowseButtonId(track), "Browse", {150, 97 + below, 43, 14}));
    for (int step = 0; step < kStepsPerRow; ++step)
        row.push_back(Cell(track, step, {9 + 10 * step, kCellRowY[kTrackCount - 1] + below, 8, 8}));
    return row;
}

const DialogTemplate& AboutDialogTemplate()
{
    static const DialogTemplate dialog = BuildAboutTemplate();
    return dialog;
}

#include "icon.xpm"

// An XPM image is C source, so the include above compiles the icon into the program as an array of
// strings. The pointer refers to that static data: it stays valid for the whole run and is not the
// caller's to free.
const char* const* ApplicationIconXpm()
{
    return kApplicationIcon;
}
