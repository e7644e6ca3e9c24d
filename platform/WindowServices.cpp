/*
 * Routes questions and messages for the user through one process-wide set of callbacks. The asking
 * and showing functions forward to the installed set; until one is installed, defaults answer "not
 * checked", print messages to stderr and cancel saves. The set has no lock, so installing must not
 * overlap a call from another thread.
 */
#include "WindowServices.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

WindowServices DefaultServices()
{
    return {
        .isChecked = [](Dialog&, int) { return false; },
        .messageBox =
            [](Dialog*, const std::string& text, const std::string& title) {
                std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
            },
        // With no one to ask, nothing is thrown away.
        .askToSave = [](Dialog*, const std::string&, const std::string&) { return SaveChoice::Cancel; },
    };
}

WindowServices& Installed()
{
    // Built on first use, so even a call during static initialisation finds the defaults in place.
    static WindowServices services = DefaultServices();
    return services;
}

} // namespace

WindowServices InstallWindowServices(WindowServices services)
{
    WindowServices defaults = DefaultServices();
    // A callback left empty gets its default, which lets the forwarding functions call without
    // checking.
    if (!services.isChecked)
        services.isChecked = std::move(defaults.isChecked);
    if (!services.messageBox)
        services.messageBox = std::move(defaults.messageBox);
    if (!services.askToSave)
        services.askToSave = std::move(defaults.askToSave);
    // Hands back the previous set, so a caller can reinstall it later.
    return std::exchange(Installed(), std::move(services));
}

bool AskIsChecked(Dialog& dialog, int controlId)
{
    return Installed().isChecked(dialog, controlId);
}

void ShowMessageBox(Dialog* owner, const std::string& text, const std::string& title)
{
    Installed().messageBox(owner, text, title);
}

} // namespace platform

namespace platform {

SaveChoice AskToSave(Dialog* owner, const std::string& text, const std::string& title)
{
    return Installed().askToSave(owner, text, title);
}

} // namespace platform
