#include "WindowServices.h"

#include "platform/FileNames.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

WindowServices DefaultServices()
{
    return {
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
    if (!services.messageBox)
        services.messageBox = std::move(defaults.messageBox);
    if (!services.askToSave)
        services.askToSave = std::move(defaults.askToSave);
    return std::exchange(Installed(), std::move(services));
}

// A box's text may name a file, whose name is bytes: each byte that is not UTF-8 shows as U+FFFD.
void ShowMessageBox(Dialog* owner, const std::string& text, const std::string& title)
{
    Installed().messageBox(owner, ShownName(text), ShownName(title));
}

} // namespace platform

namespace platform {

SaveChoice AskToSave(Dialog* owner, const std::string& text, const std::string& title)
{
    return Installed().askToSave(owner, ShownName(text), ShownName(title));
}

} // namespace platform
