#pragma once
// The program itself run by a test, with no display: its arguments as bytes, its standard error kept.
// Tests that use it define TAMBORO_PROGRAM (the program's path).
#include "FileContents.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

struct Ran {
    int status = -1; // the exit status; -1 when it did not run or did not exit
    std::string errors;
};

// Runs the program with `arguments` under locale `locale`, its standard error into the file `errors`.
inline Ran RunProgram(const std::vector<std::string>& arguments, const std::string& locale,
                      const std::filesystem::path& errors)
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
