#pragma once

#include <gtest/gtest.h>

// CTest counts an entry as skipped when it exits with this code (SKIP_RETURN_CODE). A test that finds no
// server or display skips itself; its executable must then not read as passed.
inline constexpr int kSkippedExitCode = 77;

// RUN_ALL_TESTS, but a run where nothing failed and something skipped exits as skipped.
inline int RunAllTestsMarkingSkips()
{
    const int result = RUN_ALL_TESTS();
    if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return kSkippedExitCode;
    return result;
}
