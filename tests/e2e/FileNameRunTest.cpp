// The program run with file names that are not UTF-8: the command line hands their bytes to the
// open call whatever the locale, and what it prints shows U+FFFD in place of each stray byte.
#include "../ClickFile.h"
#include "../FileContents.h"
#include "../FileNameCases.h"
#include "../LeftChannel.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string errors;
};

// Runs the program with `arguments` as bytes, under locale `locale`, its standard error into a file.
Ran RunProgram(const std::vector<std::string>& arguments, const std::string& locale, const fs::path& errors)
{
    std::vector<char*> argv{const_cast<char*>(TAMBORO_PROGRAM)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string lcAll = "LC_ALL=" + locale;
    std::vector<char*> environment{const_cast<char*>(lcAll.c_str()), const_cast<char*>("QT_QPA_PLATFORM=offscreen"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Ran run;
    if (posix_spawn(&pid, TAMBORO_PROGRAM, &actions, nullptr, argv.data(), environment.data()) == 0 &&
        ::waitpid(pid, &run.status, 0) == pid)
        run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    run.errors = Contents(errors);
    return run;
}

// A pattern of one click, its sound named as pattern files write a name: a stray byte as \udcXX.
std::string PatternNaming(const std::string& jsonName)
{
    return R"({"format": "tamboro-pattern", "version": 1, "tempo": 120, "length": 16, "resolution": "1/16",
               "tracks": [{"file": ")" + jsonName + R"(.wav", "steps": "x..............."},
                          {"file": "", "steps": "................"}, {"file": "", "steps": "................"},
                          {"file": "", "steps": "................"}]})";
}

TEST(FileNameRun, TheCommandLineExportsAPatternNamedInAnyBytesToAFileNamedSo)
{
    for (const std::string locale : {"C.UTF-8", "C", "POSIX"}) {
        for (const FileNameCase& name : FileNameCases()) {
            SCOPED_TRACE(std::string(name.label) + " in " + locale);
            TempFolder folder;
            WriteClick(folder.path / (name.bytes + ".wav"));
            const fs::path pattern = folder.path / (name.bytes + ".tamboro");
            Write(pattern, PatternNaming(name.json));
            const fs::path output = folder.path / (name.bytes + "-mix.wav");

            const Ran exported = RunProgram({"--export", output.native(), pattern.native()}, locale, folder.path / "errors");
            EXPECT_EQ(exported.status, 0) << exported.errors;
            const std::vector<float> left = LeftChannel(output);
            EXPECT_GT(left.empty() ? 0.0f : std::ranges::max(left), 0.1f) << "the click is in the mix";

            const fs::path gone = folder.path / (name.bytes + "-gone.tamboro");
            const Ran refused = RunProgram({"--export", output.native(), gone.native()}, locale, folder.path / "errors");
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.errors, "tamboro: cannot open " + (folder.path / (name.shown + "-gone.tamboro")).native() +
                                          ": no such file\n");
        }
    }
}

} // namespace
