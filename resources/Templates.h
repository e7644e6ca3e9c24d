#pragma once

#include "resource.h"

#include "platform/DialogTemplate.h"

#include <array>

const platform::DialogTemplate& MainDialogTemplate();
const platform::DialogTemplate& AboutDialogTemplate();
const platform::DialogTemplate& MixerDialogTemplate();
const platform::DialogTemplate& SongDialogTemplate();
const platform::DialogTemplate& StepDialogTemplate();

// The application icon, 32 × 32, as XPM rows.
const char* const* ApplicationIconXpm();
