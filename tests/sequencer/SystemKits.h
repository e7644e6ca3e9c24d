#pragma once
// The kits Debian's hydrogen-data installs, which scripts/test installs for the tests.
#include "sequencer/DrumKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

inline const std::filesystem::path kSystemKits = "/usr/share/hydrogen/data/drumkits";

// The kit of that folder in hydrogen-data as `kit`, or a skip when the package is not installed.
#define READ_SYSTEM_KIT(kit, folderName)                                                                   \
    if (!std::filesystem::exists(kSystemKits / folderName / "drumkit.xml"))                              \
        GTEST_SKIP() << "hydrogen-data is not installed (apt-get install hydrogen-data)";                  \
    auto read_##kit = ReadDrumKit(kSystemKits / folderName);                                               \
    ASSERT_TRUE(std::holds_alternative<DrumKit>(read_##kit)) << std::get<std::string>(read_##kit);        \
    const DrumKit& kit = std::get<DrumKit>(read_##kit)
