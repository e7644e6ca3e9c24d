// Prints where the main window's Start and Stop buttons are, in window pixels, for this display and its
// fonts: "start X Y" and "stop X Y", each the button's centre. For driving the real program with xdotool.
#include "resources/Templates.h"
#include "resources/resource.h"

#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    std::unique_ptr<platform::Dialog> dialog(platform::Dialog::CreateModeless(
        MainDialogTemplate(), [](platform::Dialog&, platform::DialogMessage, int) { return false; }));
    for (const auto& [name, id] : { std::pair{ "start", IDC_START }, std::pair{ "stop", IDC_STOP } }) {
        const QPoint centre = dialog->control(id)->geometry().center();
        std::printf("%s %d %d\n", name, centre.x(), centre.y());
    }
    return 0;
}
