#pragma once
// Runs a program as a child process for the benchmarks that measure or call one: its standard
// output and error thrown away.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

// Runs `program` (found on PATH when it holds no slash) with `arguments` after it and the
// environment `environment` (null: this process's), and waits for it. Answers its exit status, or
// -1 when it could not run or did not exit; `usage`, when given, receives what the child used.
inline int benchRunQuietly(const std::string& program, const std::vector<std::string>& arguments,
                           char* const* environment = nullptr, rusage* usage = nullptr) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environment ? environment : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage ignored{};
    if (wait4(pid, &status, 0, usage ? usage : &ignored) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
