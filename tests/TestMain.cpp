/*
 * Runs the linked GoogleTest tests; the exit code tells skipped from passed.
 */
#include "TestMain.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RunAllTestsMarkingSkips();
}
