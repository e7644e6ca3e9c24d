// Each way out of the real window, taken while a pattern plays, ends the process cleanly and at once.
#include "CloseRequest.h"
#include "E2eSession.h"

#include <functional>

using namespace e2e;

namespace {

struct WayOut {
    const char* name;
    std::function<bool(const Tamboro&)> take;
};

const WayOut kWaysOut[] = {
    {"Esc", [](const Tamboro& app) { return app.key("Escape"); }},
    {"close box", [](const Tamboro& app) { return SendCloseRequest(TestDisplay(), app.window()); }},
    {"Exit", [](const Tamboro& app) { return app.click({IDC_EXIT}); }},
};

TEST(LeavingTamboro, EveryWayOutWhilePlayingEndsTheProcessWithStatusZero)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    for (const WayOut& way : kWaysOut) {
        SCOPED_TRACE(way.name);
        TempFolder folder;
        ASSERT_TRUE(WriteDefaultSounds(folder));
        Tamboro app(folder);
        ASSERT_TRUE(app.launch()) << "the main window did not show";
        // Sounds on every fourth step, so the way out meets voices at work and a step clock mid-pattern.
        ASSERT_TRUE(app.click({CellId(1, 1), CellId(1, 5), CellId(1, 9), CellId(1, 13), IDC_START}));
        Sleep(700ms);

        const auto began = Clock::now();
        ASSERT_TRUE(way.take(app));
        const auto status = app.waitForExit(2s);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        ASSERT_TRUE(status.has_value()) << "still running " << ms << " ms later";
        EXPECT_EQ(*status, 0);
        std::printf("%s ended the process in %.0f ms\n", way.name, ms);
        const ProgramOutput output = app.output();
        EXPECT_TRUE(output.emptyButForSoundLog()) << "stdout:\n" << output.out << "\nstderr:\n" << output.err;
    }
}

} // namespace
