#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// Peak resident memory of this process in bytes, from the kernel's high-water mark; -1 when it cannot
// be read.
inline long PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6) * 1024;
    return -1;
}
