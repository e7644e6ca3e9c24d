#include "KitsWindow.h"

#include "DialogProcs.h"
#include "EditHistory.h"
#include "MainWindowState.h"

#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/KitImport.h"
#include "sequencer/SequencerCore.h"

#include "platform/WindowServices.h"
#include "platform/qt/Application.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The Kits window's own state: the main window it serves, the kits its list shows, the kit chosen as
// it was read, and what is under way.
struct KitsState {
    platform::Dialog* main = nullptr;
    std::vector<KitSummary> listed;  // the list's rows, in its order
    std::vector<fs::path> opened;    // kits opened from a folder, kept in the list below the ones found
    std::optional<DrumKit> chosen;
    std::set<fs::path> told;         // kits whose failure to read was said: once each
    bool showing = false;            // the list is being filled: its changes are no choice
    bool busy = false;               // a kit is read, listed or imported on a worker
    std::optional<int> choiceToRead; // a row chosen while another kit was read
};

KitsState& StateOf(platform::Dialog& kits)
{
    return kits.procedureState<KitsState>();
}

bool SameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return a == b || fs::equivalent(a, b, error);
}

KitSummary SummaryOf(const DrumKit& kit)
{
    return {.name = kit.name, .instrumentCount = static_cast<int>(kit.instruments.size()), .author = kit.author,
            .license = kit.license, .folder = kit.folder};
}

// Reads the kit in `folder` on a worker, with a progress box after a moment.
std::variant<DrumKit, std::string> ReadKit(platform::Dialog& kits, const fs::path& folder)
{
    std::variant<DrumKit, std::string> read = std::string();
    platform::RunWithProgress(&kits, "Kits", "Reading " + folder.filename().string() + "...",
                              [&](platform::TaskProgress&) { read = ReadDrumKit(folder); });
    return read;
}

std::string StatusText(const KitsState& state)
{
    if (state.chosen) {
        if (std::string missing = MissingLayersMessage(*state.chosen); !missing.empty())
            return missing;
    }
    if (state.listed.empty())
        return "No kits found. Import one, or open a kit's folder.";
    return state.listed.size() == 1 ? std::string("1 kit found.") : std::to_string(state.listed.size()) + " kits found.";
}

// The chosen kit's instruments into the lower list, the first of them chosen, and what can be done now.
void ShowChosenKit(platform::Dialog& kits)
{
    KitsState& state = StateOf(kits);
    std::vector<std::vector<std::string>> rows;
    if (state.chosen) {
        for (const KitInstrument& instrument : state.chosen->instruments)
            rows.push_back({instrument.name, std::to_string(instrument.midiOutNote), std::to_string(instrument.layers.size())});
    }
    const bool showing = std::exchange(state.showing, true);
    kits.setListRows(IDC_KIT_INSTRUMENTS, rows);
    kits.selectListItem(IDC_KIT_INSTRUMENTS, rows.empty() ? -1 : 0);
    state.showing = showing;
    state.chosen ? kits.enable(IDC_KITS_USE) : kits.disable(IDC_KITS_USE);
    rows.empty() ? kits.disable(IDC_KITS_HEAR) : kits.enable(IDC_KITS_HEAR);
    kits.setText(IDC_KITS_STATUS, StatusText(state));
}

// The kits listed into the upper list, the chosen one still chosen where it is there.
void ShowList(platform::Dialog& kits)
{
    KitsState& state = StateOf(kits);
    std::vector<std::vector<std::string>> rows;
    int chosenRow = -1;
    for (const KitSummary& kit : state.listed) {
        if (state.chosen && chosenRow < 0 && SameFolder(kit.folder, state.chosen->folder))
            chosenRow = static_cast<int>(rows.size());
        rows.push_back({kit.name, std::to_string(kit.instrumentCount), kit.author, kit.license});
    }
    const bool showing = std::exchange(state.showing, true);
    kits.setListRows(IDC_KITS_LIST, rows);
    kits.selectListItem(IDC_KITS_LIST, chosenRow);
    state.showing = showing;
    if (chosenRow < 0)
        state.chosen.reset();
    ShowChosenKit(kits);
}

// Looks for the kits afresh on a worker: the ones found where kits are kept, then the ones opened from
// other folders that are still kits.
void ListAgain(platform::Dialog& kits)
{
    KitsState& state = StateOf(kits);
    std::vector<KitSummary> found;
    const std::vector<fs::path> opened = state.opened;
    state.busy = true;
    platform::RunWithProgress(&kits, "Kits", "Looking for kits...", [&](platform::TaskProgress&) {
        found = ListKits();
        for (const fs::path& folder : opened) {
            if (std::any_of(found.begin(), found.end(), [&](const KitSummary& kit) { return SameFolder(kit.folder, folder); }))
                continue;
            if (const auto read = ReadDrumKit(folder); std::holds_alternative<DrumKit>(read))
                found.push_back(SummaryOf(std::get<DrumKit>(read)));
        }
    });
    state.busy = false;
    state.listed = std::move(found);
    ShowList(kits);
}

// Row `row` of the list is chosen: its kit is read. A kit that cannot be read is said once, and leaves
// no kit chosen. Rows chosen while one is read are read after it, the last of them only.
void ChooseKit(platform::Dialog& kits, int row)
{
    KitsState& state = StateOf(kits);
    if (state.busy) {
        state.choiceToRead = row;
        return;
    }
    state.busy = true;
    for (std::optional<int> next = row; next; next = std::exchange(state.choiceToRead, std::nullopt)) {
        state.chosen.reset();
        if (*next < 0 || *next >= static_cast<int>(state.listed.size()))
            continue;
        const fs::path folder = state.listed[static_cast<std::size_t>(*next)].folder;
        auto read = ReadKit(kits, folder);
        if (auto* kit = std::get_if<DrumKit>(&read)) {
            state.chosen = std::move(*kit);
        } else if (!state.choiceToRead && state.told.insert(folder).second) {
            platform::ShowMessageBox(&kits, std::get<std::string>(read), "Kits");
        }
    }
    state.busy = false;
    ShowChosenKit(kits);
}

// Chooses the listed kit in `folder`, as a click on its row does.
void ChooseKitIn(platform::Dialog& kits, const fs::path& folder)
{
    const auto& listed = StateOf(kits).listed;
    for (std::size_t row = 0; row < listed.size(); ++row) {
        if (SameFolder(listed[row].folder, folder)) {
            kits.selectListItem(IDC_KITS_LIST, static_cast<int>(row)); // its change reads the kit
            return;
        }
    }
}

void OpenFolder(platform::Dialog& kits)
{
    const auto folder = platform::OpenFolderDialog(&kits, "Open Kit Folder");
    KitsState& state = StateOf(kits);
    if (!folder || state.busy)
        return;
    state.busy = true;
    auto read = ReadKit(kits, *folder);
    state.busy = false;
    if (const auto* reason = std::get_if<std::string>(&read)) {
        platform::ShowMessageBox(&kits, *reason, "Open Kit Folder");
        return;
    }
    DrumKit& kit = std::get<DrumKit>(read);
    if (std::none_of(state.listed.begin(), state.listed.end(), [&](const KitSummary& listed) { return SameFolder(listed.folder, kit.folder); })) {
        state.opened.push_back(kit.folder);
        state.listed.push_back(SummaryOf(kit));
    }
    state.chosen = std::move(kit); // read already: chosen as it is, not read again
    ShowList(kits);
}

void Import(platform::Dialog& kits)
{
    const auto archive =
        platform::OpenFileDialog(&kits, {{.name = "Drum Kits", .pattern = "*.h2drumkit *.tar *.tar.gz *.tgz"}});
    KitsState& state = StateOf(kits);
    if (!archive || state.busy)
        return;
    KitImportResult result;
    state.busy = true;
    platform::RunWithProgress(&kits, "Import Kit", "Importing " + fs::path(*archive).filename().string() + "...",
                              [&](platform::TaskProgress& progress) {
                                  const KitImportProgress told = [&progress](std::uint64_t done, std::uint64_t total) {
                                      if (total > 0)
                                          progress.fraction.store(static_cast<double>(done) / static_cast<double>(total));
                                  };
                                  result = ImportKit(*archive, {.progress = told, .cancel = &progress.cancelled});
                              });
    state.busy = false;
    if (result.outcome == KitImportOutcome::Refused)
        platform::ShowMessageBox(&kits, result.message, "Import Kit");
    if (result.outcome != KitImportOutcome::Imported)
        return;
    ListAgain(kits);
    ChooseKitIn(kits, result.kitFolder);
}

} // namespace

void OpenKitsWindow(platform::Dialog& main)
{
    auto& state = main.procedureState<MainWindowState>();
    if (!state.kitsWindow) {
        state.kitsWindow.reset(platform::Dialog::CreateModeless(KitsDialogTemplate(), KitsDlgProc));
        StateOf(*state.kitsWindow).main = &main;
    }
    platform::Dialog& kits = *state.kitsWindow;
    kits.showWindow();
    kits.raise();
    if (!StateOf(kits).busy)
        ListAgain(kits); // kits may have come or gone since it was last open
}

const DrumKit* ChosenKit(platform::Dialog& main)
{
    const auto& kits = main.procedureState<MainWindowState>().kitsWindow;
    if (!kits)
        return nullptr;
    const auto& chosen = StateOf(*kits).chosen;
    return chosen ? &*chosen : nullptr;
}

const KitInstrument* ChosenInstrument(platform::Dialog& main)
{
    const DrumKit* kit = ChosenKit(main);
    if (kit == nullptr)
        return nullptr;
    const int row = main.procedureState<MainWindowState>().kitsWindow->selectedListItem(IDC_KIT_INSTRUMENTS);
    return row >= 0 && row < static_cast<int>(kit->instruments.size()) ? &kit->instruments[static_cast<std::size_t>(row)] : nullptr;
}

void HearChosenInstrument(platform::Dialog& main)
{
    if (const KitInstrument* instrument = ChosenInstrument(main))
        HearInstrument(main, *instrument, kDefaultVelocity);
}

bool KitsDlgProc(platform::Dialog& kits, platform::DialogMessage message, int command)
{
    if (message == platform::DialogMessage::Init) {
        AddUndoKeys(kits);
        kits.disable(IDC_KITS_USE);
        kits.disable(IDC_KITS_HEAR);
        return true;
    }
    KitsState& state = StateOf(kits);
    if (state.main == nullptr)
        return true;
    if (message == platform::DialogMessage::Changed) {
        if (state.showing)
            return true;
        if (command == IDC_KITS_LIST)
            ChooseKit(kits, kits.selectedListItem(IDC_KITS_LIST));
        else if (command == IDC_KIT_INSTRUMENTS)
            kits.selectedListItem(IDC_KIT_INSTRUMENTS) >= 0 ? kits.enable(IDC_KITS_HEAR) : kits.disable(IDC_KITS_HEAR);
        return true;
    }
    if (message != platform::DialogMessage::Command)
        return false;
    switch (command) {
    case platform::kCancelCommand:
        kits.hide(); // Esc and the close box put it away; it keeps its choice
        return true;
    case IDM_UNDO:
    case IDM_REDO:
        state.main->sendCommand(command); // the main window's: it knows when sounds are loading
        return true;
    case IDC_KITS_LIST: // Return or a double click on a kit
    case IDC_KITS_USE:
        if (state.chosen && !state.busy)
            state.main->sendCommand(IDM_USE_KIT);
        return true;
    case IDC_KIT_INSTRUMENTS: // Return or a double click on an instrument
    case IDC_KITS_HEAR:
        if (!state.busy)
            state.main->sendCommand(IDM_HEAR_INSTRUMENT);
        return true;
    case IDC_KITS_OPEN_FOLDER:
        OpenFolder(kits);
        return true;
    case IDC_KITS_IMPORT:
        Import(kits);
        return true;
    default:
        return false;
    }
}
