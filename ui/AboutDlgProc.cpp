/*
 * Answers the About box's messages and keeps no state between them.
 */
#include "DialogProcs.h"

#include "resources/resource.h"

bool AboutDlgProc(platform::Dialog& dialog, platform::DialogMessage message, int command)
{
    if (message == platform::DialogMessage::Init)
        return true;
    if (message == platform::DialogMessage::Command && (command == IDOK || command == IDCANCEL)) {
        // Passes on which of the two commands closed the box.
        dialog.end(command);
        return true;
    }
    return false;
}
