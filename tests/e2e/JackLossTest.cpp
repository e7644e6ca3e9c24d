// The JACK server stops while the program plays through it: one box says so, the program lives on, and
// Stop, Start and Exit still work.
#include "E2eSession.h"

#include "../jack/JackRecorder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <set>

using namespace e2e;

namespace {

// A JACK server of this test's own, on the dummy driver, that the test may stop.
class OwnJackServer {
public:
    explicit OwnJackServer(std::string name) : name_(std::move(name)) {}
    ~OwnJackServer() { stop(); }

    bool start()
    {
        const std::string nameArgument = "--name=" + name_;
        const char* argv[] = {"jackd", "--no-realtime", nameArgument.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", nullptr};
        if (posix_spawnp(&pid_, "jackd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return false;
        for (int i = 0; i < 100; ++i) {
            if (e2e::Run({"env", "JACK_DEFAULT_SERVER=" + name_, "jack_lsp"}).status == 0)
                return true;
            Sleep(100ms);
        }
        return false;
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    std::string name_;
    pid_t pid_ = 0;
};

// Plays through a JACK server of the test's own, started with `options`, and stops the server.
void ExpectOneBoxAndAWorkingWindow(const std::vector<std::string>& options)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    if (e2e::Run({"sh", "-c", "command -v jackd"}).status != 0)
        GTEST_SKIP() << "no jackd";
    // One name for every run: JACK keeps a table of eight servers, and reclaims the entry of one that
    // was killed only when a server of the same name registers.
    const std::string server = "tamboro-loss";
    OwnJackServer jack(server);
    ASSERT_TRUE(jack.start()) << "jackd did not start";

    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    Tamboro app(folder);
    ASSERT_TRUE(app.launch({"JACK_DEFAULT_SERVER=" + server}, options)) << "the main window did not show";
    ASSERT_TRUE(app.click({IDC_START}));
    Sleep(500ms); // playing through JACK for a while
    ASSERT_TRUE(app.windowsTitled("JACK Server Lost").empty());

    jack.stop();
    const std::string box = app.findWindow("JACK Server Lost", 10);
    ASSERT_FALSE(box.empty()) << "the loss was not said";
    Sleep(1000ms); // time for a second box, which must not come
    EXPECT_EQ(app.windowsTitled("JACK Server Lost").size(), 1u);
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", box, "key", "--delay", "0", "Return"}).status, 0);
    ASSERT_TRUE(clickcapture::WaitUntil([&] { return app.windowsTitled("JACK Server Lost").empty(); }, 5s));
    ASSERT_TRUE(app.running()) << "the program died with its JACK server";

    // Stop and Start still work; the server is still away, which Start says.
    ASSERT_TRUE(app.click({IDC_STOP}));
    Sleep(2500ms); // the output of a stopped program closes after two seconds
    ASSERT_TRUE(app.click({IDC_START}));
    const std::string startBox = app.findWindow("Error Initializing Audio", 10);
    EXPECT_FALSE(startBox.empty()) << "Start with the server away said nothing";
    if (!startBox.empty()) {
        ASSERT_EQ(XdoTool({"windowfocus", "--sync", startBox, "key", "--delay", "0", "Return"}).status, 0);
        ASSERT_TRUE(clickcapture::WaitUntil([&] { return app.windowsTitled("Error Initializing Audio").empty(); }, 5s));
    }
    ASSERT_TRUE(app.click({IDC_EXIT}));
    const auto status = app.waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "Exit did not end the program";
    EXPECT_EQ(*status, 0);
}

TEST(JackLoss, OneBoxAndTheWindowStillWorks)
{
    ExpectOneBoxAndAWorkingWindow({"--audio", "jack"});
}

// Following the transport, the pattern stops with the server it came from, and the loss is said once.
TEST(JackLoss, FollowingTheTransportOneBoxAndTheWindowStillWorks)
{
    ExpectOneBoxAndAWorkingWindow({"--sync", "jack"});
}

// Without a JACK server, one box says so; the server started afterwards is joined, as one that
// restarts is, and the pattern plays into it, sound and MIDI.
TEST(JackLoss, WithoutAServerOneBoxThenTheServerThatStartsIsJoined)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    if (e2e::Run({"sh", "-c", "command -v jackd"}).status != 0)
        GTEST_SKIP() << "no jackd";
    const std::string server = "tamboro-late"; // one name for every run, as above
    OwnJackServer jack(server);
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    Tamboro app(folder);
    (void)app.launch({"JACK_DEFAULT_SERVER=" + server}, {"--sync", "jack"}, ".*"); // a box may come before the window

    // Every box is answered as it comes, until the main window stands alone for a while.
    std::set<std::string> boxes;
    std::vector<std::string> titles;
    auto alone = std::chrono::steady_clock::now();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool others = false;
        const auto shown = XdoTool({"search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", ""});
        std::istringstream lines(shown.output);
        for (std::string id; std::getline(lines, id);) {
            const std::string title = XdoTool({"getwindowname", id}).output;
            if (id.empty() || title == "Tamboro 3\n")
                continue;
            others = true;
            if (boxes.insert(id).second)
                titles.push_back(title);
            (void)XdoTool({"windowfocus", "--sync", id, "key", "--delay", "0", "Return"});
        }
        if (others || app.windowsTitled("Tamboro 3").empty())
            alone = std::chrono::steady_clock::now();
        else if (std::chrono::steady_clock::now() - alone > 3s)
            break;
        Sleep(200ms);
    }
    ASSERT_TRUE(app.takeWindow("Tamboro 3", 1)) << "the main window did not show";
    EXPECT_EQ(boxes.size(), 1u) << "boxes at start";
    if (!titles.empty()) {
        EXPECT_EQ(titles.front(), "No JACK Server\n");
    }

    ASSERT_TRUE(jack.start()) << "jackd did not start";
    const bool joined = clickcapture::WaitUntil([&] {
        const auto ports = e2e::Run({"env", "JACK_DEFAULT_SERVER=" + server, "jack_lsp"});
        return ports.output.find("tamboro:out_1") != std::string::npos &&
               ports.output.find("tamboro:midi_out") != std::string::npos;
    }, 10s);
    ASSERT_TRUE(joined) << "the server that started later was not joined";

    // The test's own recorder joins the same server.
    const char* before = std::getenv("JACK_DEFAULT_SERVER");
    const std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    jacktest::JackRecorder recorder(20);
    std::string reason;
    const bool listening = recorder.open("tamboro:out_1", "tamboro:out_2", reason) && recorder.listenToMidi("tamboro:midi_out");
    if (previous)
        setenv("JACK_DEFAULT_SERVER", previous->c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_TRUE(listening) << reason;
    recorder.start();
    ASSERT_TRUE(app.click(KickOnFifteenStepsThenStart())); // Start rolls the transport, which the pattern follows
    const auto heard = [&] {
        const auto midi = recorder.midi();
        const bool note = std::any_of(midi.begin(), midi.end(), [](const jacktest::MidiHeard& m) { return m.size == 3 && m.bytes[0] == 0x99; });
        const std::size_t frames = recorder.framesRecorded();
        const bool sound = std::any_of(recorder.left().begin(), recorder.left().begin() + static_cast<std::ptrdiff_t>(frames),
                                       [](float sample) { return std::abs(sample) > 0.05f; });
        return note && sound;
    };
    EXPECT_TRUE(clickcapture::WaitUntil(heard, 10s)) << "the pattern did not reach the server, in sound and MIDI";
    recorder.stop();
    recorder.close();
    ASSERT_TRUE(app.click({IDC_EXIT}));
    EXPECT_TRUE(app.waitForExit(5s).has_value()) << "Exit did not end the program";
}

} // namespace
