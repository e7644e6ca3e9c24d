#pragma once

#include <string>
#include <vector>

// File names as Linux keeps them, bytes: one that is UTF-8 and three that are not. `shown` is the name
// as the program shows it, each stray byte as U+FFFD; `json` is the name as a pattern file writes it.
struct FileNameCase {
    const char* label;
    std::string bytes;
    std::string shown;
    std::string json;
};

inline const std::vector<FileNameCase>& FileNameCases()
{
    static const std::vector<FileNameCase> cases{
        {"utf8", "tr\xc3\xa8s-\xe6\x97\xa5", "tr\xc3\xa8s-\xe6\x97\xa5", "tr\xc3\xa8s-\xe6\x97\xa5"},
        {"ff-fe", "p\xff\xfe", "p\xef\xbf\xbd\xef\xbf\xbd", "p\\udcff\\udcfe"},
        {"lone-continuation", "c\x80x", "c\xef\xbf\xbdx", "c\\udc80x"},
        {"overlong-slash", "o\xc0\xaf", "o\xef\xbf\xbd\xef\xbf\xbd", "o\\udcc0\\udcaf"},
    };
    return cases;
}
