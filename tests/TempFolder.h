/*
 * Creates a uniquely named folder on construction and deletes its tree on destruction, tying the
 * folder's life to the object's scope.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A private folder for a test's files, removed with everything in it.
struct TempFolder {
    std::filesystem::path path;

    TempFolder()
    {
        // mkdtemp replaces the six X's in place, so the string must be writable; on failure path
        // stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "tamboro-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return (path / name).string(); }
};
