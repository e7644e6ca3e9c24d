// The program as a user installs it: into a prefix of its own, started from a folder with no sounds.
#include "E2eSession.h"

#include "../FileContents.h"

#include <algorithm>

using namespace e2e;

namespace {

TEST(Installed, PlaysTheDefaultBeatFromAnyFolder)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder prefix;
    const auto installed = e2e::Run({"cmake", "--install", TAMBORO_BUILD_DIR, "--prefix", prefix.path.string()}, 60);
    ASSERT_EQ(installed.status, 0) << installed.output;

    TempFolder empty; // the working folder: no sound of the kit is here
    Tamboro app(empty, prefix / "bin/tamboro");
    ASSERT_TRUE(app.launch()) << "the installed program showed no window";
    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate));
    const long from = recorder.framesSoFar();
    ASSERT_TRUE(app.click({IDC_START}));
    // The default pattern sounds the kick on step 0, which comes after the other fifteen: 1.9 s, and every
    // 2 s after. A null sink may hold a new client back for its first two seconds: listen for two passes.
    (void)clickcapture::WaitUntil([&] { return !OnsetsAfter(recorder.snapshot(), from).empty(); }, 6s);
    const auto heard = OnsetsAfter(recorder.stop(), from);
    EXPECT_TRUE(app.windowsTitled("Create Source Error").empty()) << "the kit was not found";
    EXPECT_FALSE(heard.empty()) << "the default beat was not heard";
    ASSERT_TRUE(app.key("Escape"));
    EXPECT_TRUE(app.waitForExit(2s).has_value());
}

} // namespace

namespace {

// A pattern named on the command line opens in the window; one that cannot be read shows its box
// over the default window. --help and --version need no display; an unknown option exits 2.
TEST(CommandLine, OpensThePatternItNames)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    {
        WritePattern(folder / "beat.tamboro", 90, 8, "1/8",
                     {"x...x...........", "..x...x.........", "................", "................"});
        Tamboro app(folder);
        ASSERT_TRUE(app.launch({}, {folder / "beat.tamboro"}, "beat.tamboro - Tamboro 3"))
            << "the window did not show the pattern's name";
    }
    std::ofstream(folder / "bad.tamboro") << "not a pattern";
    Tamboro app(folder);
    ASSERT_TRUE(app.launch({}, {folder / "bad.tamboro"})) << "no default window";
    EXPECT_FALSE(app.findWindow("Open Pattern", 5).empty()) << "no box for the bad file";

    const auto help = e2e::Run({"env", "-u", "DISPLAY", "QT_QPA_PLATFORM=xcb", TAMBORO_PROGRAM, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: tamboro"), std::string::npos) << help.output;
    const auto version = e2e::Run({"env", "-u", "DISPLAY", TAMBORO_PROGRAM, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "tamboro 3.0\n");
    const auto unknown = e2e::Run({"env", "QT_QPA_PLATFORM=offscreen", TAMBORO_PROGRAM, "--loud"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("unknown option: --loud"), std::string::npos) << unknown.output;
}

// The command line is judged before any display is touched: a display that is not there turns
// neither a usage error nor an export into an abort.
TEST(CommandLine, AStaleDisplayIsNeverTouchedForUsageOrExport)
{
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    WritePattern(folder / "beat.tamboro", 120, 16, "1/16",
                 {"x...............", "................", "................", "................"});
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* output;
    } cases[] = {
        {{"--bogus"}, 2, "unknown option: --bogus"},
        {{"--help", "--bogus"}, 2, "unknown option: --bogus"},
        {{"--version", "--bogus"}, 2, "unknown option: --bogus"},
        {{"--audio", "pulse", "--audio", "jack"}, 2, "--audio goes once"},
        {{"--export", folder / "a.wav"}, 2, "needs the pattern file"},
        {{"--export", folder / "a.wav", "--export", folder / "b.wav", folder / "beat.tamboro"}, 2, "--export goes once"},
        {{"--export", folder / "beat.wav", folder / "beat.tamboro"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "DISPLAY=:77",
                                           TAMBORO_PROGRAM};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = e2e::Run(arguments, 30);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
    }
    EXPECT_TRUE(fs::exists(folder / "beat.wav"));
    EXPECT_FALSE(fs::exists(folder / "b.wav"));
}

// The window with no display to show on, or one that does not answer, says so in one line and how to
// get one, and exits 1 rather than aborting.
TEST(CommandLine, TheWindowWithoutADisplaySaysSoInOneLine)
{
    for (const char* display : {"", ":77"}) {
        SCOPED_TRACE(*display != '\0' ? display : "no DISPLAY");
        std::vector<std::string> arguments{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "SDL_AUDIODRIVER=none"};
        if (*display != '\0')
            arguments.push_back(std::string("DISPLAY=") + display);
        arguments.push_back(TAMBORO_PROGRAM);
        const auto result = e2e::Run(arguments, 30);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        EXPECT_NE(result.output.find("tamboro: the window needs a display"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("xvfb-run"), std::string::npos) << result.output;
    }
}

// Export needs no display and no sound device, prints nothing, and exits 0; a failure exits non-zero
// with one line saying what failed.
TEST(CommandLine, ExportsWithoutADisplay)
{
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    WritePattern(folder / "beat.tamboro", 120, 16, "1/16",
                 {"x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x.", "................"});
    const auto exported = RunHeadless({"--export", folder / "beat.wav", "--loops", "2", folder / "beat.tamboro"});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.output, "");
    EXPECT_GT(fs::file_size(folder / "beat.wav"), 2u * 48000 * 2 * 4) << "two passes of 2 s, stereo, 16-bit";

    // The pattern file itself, through a link or under an audio file's name, is refused and kept whole.
    fs::create_symlink("beat.tamboro", folder / "link.wav");
    fs::copy_file(folder / "beat.tamboro", folder / "pattern.wav");
    const std::string pattern = Contents(folder / "beat.tamboro");
    std::ofstream(folder / "broken.tamboro") << "not a pattern";
    const std::array<const char*, 4> kickOnly = {"x...............", "................", "................",
                                                 "................"};
    WritePattern(folder / "still.tamboro", 0, 16, "1/16", kickOnly);
    TempFolder unloadable;
    ASSERT_TRUE(WriteDefaultSounds(unloadable) && WriteUnloadable(unloadable / "snare.wav"));
    WritePattern(unloadable / "beat.tamboro", 120, 16, "1/16",
                 {"x...............", "....x...........", "................", "................"});
    for (const auto& [arguments, reason] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--export", folder / "x.wav", folder / "broken.tamboro"}, "not a Tamboro pattern"},
             {{"--export", folder / "x.wav", folder / "missing.tamboro"}, "no such file"},
             {{"--export", folder / "no/folder/x.wav", folder / "beat.tamboro"}, "cannot write"},
             {{"--export", folder / "x.wav", folder / "still.tamboro"}, "I refuse to play with 0 beats per minute."},
             {{"--export", folder / "x.wav", unloadable / "beat.tamboro"}, "track 2: cannot load"},
             {{"--export", folder / "link.wav", folder / "beat.tamboro"}, "it is the pattern file being exported"},
             {{"--export", folder / "pattern.wav", folder / "pattern.wav"}, "it is the pattern file being exported"},
         }) {
        const auto failed = RunHeadless(arguments);
        EXPECT_NE(failed.status, 0) << reason;
        EXPECT_NE(failed.output.find(reason), std::string::npos) << failed.output;
        EXPECT_EQ(std::count(failed.output.begin(), failed.output.end(), '\n'), 1) << failed.output;
    }
    EXPECT_EQ(Contents(folder / "beat.tamboro"), pattern);
    EXPECT_EQ(Contents(folder / "pattern.wav"), pattern);
}

} // namespace
