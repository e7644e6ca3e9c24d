#include "platform/qt/Application.h"
#include "TestMain.h"

#include <cstdlib>

// Widget tests run on the real Qt widgets without a display unless one is asked for.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::Application application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RunAllTestsMarkingSkips();
}
