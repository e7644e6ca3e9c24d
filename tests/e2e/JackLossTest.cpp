// The JACK server stops while the program plays through it: one box says so, the program lives on, and
// Stop, Start and Exit still work.
#include "E2eSession.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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

} // namespace
