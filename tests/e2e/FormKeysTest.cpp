// What a person does in a form, in the real window: Return after typing, a name pasted from a
// terminal, a file picked and a file dialog cancelled.
#include "E2eSession.h"

#include <set>

using namespace e2e;

namespace {

// Every path below `folder`, with its size for the files.
std::set<std::string> Tree(const fs::path& folder)
{
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file())
            line += " " + std::to_string(entry.file_size());
        entries.insert(line);
    }
    return entries;
}

std::string Join(const std::set<std::string>& entries)
{
    std::string text;
    for (const std::string& entry : entries)
        text += "\n  " + entry;
    return text;
}

// Waits for a window of this program that is neither the main window nor one of `known`.
std::string NewWindow(const Tamboro& app, const std::set<std::string>& known)
{
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const auto result = XdoTool({"search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", ""});
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line != app.window() && !known.contains(line))
                return line;
        }
        Sleep(50ms);
    }
    return {};
}

// The program in a folder of the default sounds, its window shown.
class FormKeys : public testing::Test {
protected:
    TempFolder folder;
    Tamboro app{folder};

    void SetUp() override
    {
        if (const auto missing = MissingServices())
            GTEST_SKIP() << *missing;
        ASSERT_TRUE(WriteDefaultSounds(folder));
        ASSERT_TRUE(app.launch()) << "the main window did not show";
    }
};

TEST_F(FormKeys, ReturnAfterTypingKeepsTheProgramAndTheText)
{

    struct Typed {
        int id;
        const char* text;
    };
    for (const Typed typed : {Typed{IDC_BPM, "90"}, Typed{IDC_BEATS, "12"}, Typed{IDC_FILE1, "kick.wav"},
                              Typed{IDC_FILE3, "c_hihat.wav"}}) {
        SCOPED_TRACE(typed.id);
        ASSERT_TRUE(app.typeInto(typed.id, typed.text));
        ASSERT_TRUE(app.key("Return"));
        Sleep(300ms); // a program that Return ends is gone by then
        ASSERT_TRUE(app.running()) << "Return ended the program";
    }

    // On a cell while playing.
    ASSERT_TRUE(app.click({IDC_START, CellId(2, 3)}));
    ASSERT_TRUE(app.key("Return"));
    Sleep(300ms); // a program that Return ends is gone by then
    ASSERT_TRUE(app.running()) << "Return on a cell ended the program";
    EXPECT_TRUE(app.windowsTitled("Stupid Human").empty());

    // The text stays as typed: a 0 typed and confirmed is the 0 that Start refuses.
    ASSERT_TRUE(app.click({IDC_STOP}));
    ASSERT_TRUE(app.typeInto(IDC_BPM, "0"));
    ASSERT_TRUE(app.key("Return"));
    ASSERT_TRUE(app.click({IDC_START}));
    const std::string box = app.findWindow("Stupid Human", 5);
    ASSERT_FALSE(box.empty()) << "Start did not see the 0 typed into Beats/Minute";
    // Return on the box presses its OK.
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", box, "key", "--delay", "0", "Return"}).status, 0);
    const auto closedBy = Clock::now() + 5s;
    while (!app.windowsTitled("Stupid Human").empty() && Clock::now() < closedBy)
        Sleep(50ms);
    EXPECT_TRUE(app.windowsTitled("Stupid Human").empty()) << "Return did not close the box";
    EXPECT_TRUE(app.running());
}

// The whole window from the keyboard: Tab walks the template's order, Space checks a cell, and Return
// on the focused Start presses it. Step 1, checked this way, is the first step after Start.
TEST_F(FormKeys, KeyboardAloneChecksAStepAndStarts)
{
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", app.window()}).status, 0);

    auto tabs = [&](int count) {
        std::vector<std::string> arguments{"key", "--delay", "5"};
        arguments.insert(arguments.end(), static_cast<std::size_t>(count), "Tab");
        return XdoTool(arguments).status == 0;
    };
    // Exit has the focus; then the four file boxes and Browse buttons, and track 1's cells.
    ASSERT_TRUE(tabs(10)) << "to track 1, step 2";
    ASSERT_TRUE(app.key("space"));
    ASSERT_TRUE(tabs(64)) << "past the other 62 cells and Beats/Minute to Start";

    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate));
    const long from = recorder.framesSoFar();
    ASSERT_TRUE(app.key("Return"));
    (void)clickcapture::WaitUntil([&] { return !OnsetsAfter(recorder.snapshot(), from).empty(); }, 2s);
    const auto heard = OnsetsAfter(recorder.stop(), from);
    ASSERT_FALSE(heard.empty()) << "Return on Start played nothing within a second";
    EXPECT_LT(heard.front(), 500.0) << "the first step did not sound at once; " << Describe(heard);
    EXPECT_TRUE(app.running());
}

// The window's keys win over the edit boxes' own: on X11 a line edit takes Ctrl+E as "end of line".
TEST_F(FormKeys, CtrlEExportsWithTheCaretInAnyBox)
{
    for (const int box : {IDC_BPM, IDC_BEATS, IDC_FILE1, IDC_FILE2, IDC_FILE3, IDC_FILE4}) {
        SCOPED_TRACE(box);
        const QPoint centre = ControlCentre(box);
        // The keys go to the window that has the input focus: the window must hold it before they are sent.
        ASSERT_EQ(XdoTool({"windowfocus", "--sync", app.window()}).status, 0);
        ASSERT_EQ(XdoTool({"mousemove", "--window", app.window(), std::to_string(centre.x()), std::to_string(centre.y()),
                           "click", "--delay", "0", "1", "key", "--delay", "0", "ctrl+e"})
                      .status,
                  0);
        const std::string picker = NewWindow(app, {});
        ASSERT_FALSE(picker.empty()) << "Ctrl+E asked for no file";
        ASSERT_EQ(XdoTool({"windowfocus", "--sync", picker, "key", "--delay", "0", "Escape"}).status, 0);
        const auto closedBy = Clock::now() + 5s;
        while (XdoTool({"search", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", ""}).output.find(picker) !=
                   std::string::npos &&
               Clock::now() < closedBy)
            Sleep(50ms);
    }
    EXPECT_TRUE(app.running());
}

// Copying a name in a terminal copies its line break too.
TEST_F(FormKeys, NamePastedWithItsLineBreakLoads)
{

    // xclip serves the clipboard from the background until another program takes it over.
    const auto copied = e2e::Run({"env", std::string("DISPLAY=") + TestDisplay(), "sh", "-c",
                             "printf 'snare.wav\\n' | xclip -selection clipboard >/dev/null 2>&1"});
    ASSERT_EQ(copied.status, 0) << "xclip could not take the clipboard: " << copied.output;
    const QPoint box = ControlCentre(IDC_FILE1);
    ASSERT_EQ(XdoTool({"mousemove", "--window", app.window(), std::to_string(box.x()), std::to_string(box.y()),
                       "click", "--delay", "0", "1", "key", "--delay", "0", "ctrl+a", "ctrl+v"})
                  .status,
              0);
    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate));
    const long from = recorder.framesSoFar();
    ASSERT_TRUE(app.click({IDC_START}));
    // Track 1 sounds fifteen steps after Start (1.9 s), later still when the sink holds a new stream
    // back for its first seconds: heard, it loaded.
    EXPECT_TRUE(clickcapture::WaitUntil([&] { return !OnsetsAfter(recorder.snapshot(), from).empty(); }, 6s))
        << "the pasted name did not sound";
    EXPECT_TRUE(app.windowsTitled("Create Source Error").empty()) << "the pasted name did not load";
    EXPECT_TRUE(app.running());
}

// The program keeps no settings: Browse, cancelled or used, leaves the user's home as it found it.
TEST(FileDialog, BrowseWritesNothing)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    TempFolder home;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    Tamboro app(folder);
    // The sound library keeps its own files under the home; those come at start-up, before any Browse.
    ASSERT_TRUE(app.launch({"HOME=" + home.path.string()})) << "the main window did not show";
    Sleep(500ms); // whatever the libraries write at start-up, before any Browse
    const auto atStart = Tree(home.path);

    // Cancelled.
    ASSERT_TRUE(app.click({IDC_BROWSE1}));
    std::string picker = NewWindow(app, {});
    ASSERT_FALSE(picker.empty()) << "no file dialog showed";
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", picker, "key", "--delay", "0", "Escape"}).status, 0);
    ASSERT_TRUE(clickcapture::WaitUntil([&] { return XdoTool({"getwindowname", picker}).status != 0; }, 5s));
    Sleep(300ms); // time for a late write, which must not come
    EXPECT_EQ(Tree(home.path), atStart) << "after a cancelled Browse:" << Join(Tree(home.path));

    // A file chosen by its full name.
    ASSERT_TRUE(app.click({IDC_BROWSE2}));
    picker = NewWindow(app, {});
    ASSERT_FALSE(picker.empty()) << "no file dialog showed";
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", picker, "type", "--delay", "5", folder / "hihat.wav"}).status, 0);
    ASSERT_EQ(XdoTool({"key", "--delay", "0", "Return"}).status, 0);
    const auto closedBy = Clock::now() + 5s;
    while (XdoTool({"getwindowname", picker}).status == 0 && Clock::now() < closedBy)
        Sleep(50ms);
    Sleep(300ms); // time for a late write, which must not come
    EXPECT_EQ(Tree(home.path), atStart) << "after a Browse that chose a file:" << Join(Tree(home.path));
    EXPECT_TRUE(app.running());
    for (const std::string& entry : Tree(home.path))
        EXPECT_EQ(entry.find("QtProject"), std::string::npos) << entry;
}

} // namespace
