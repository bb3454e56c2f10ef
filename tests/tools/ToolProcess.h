#pragma once
// vexilo-render started in the background, for the tests that signal it while it runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vxtest {

class ToolProcess {
public:
    // Starts the tool with `arguments`, its standard output and error going to the files named.
    ToolProcess(std::vector<std::string> arguments, const std::string& out, const std::string& err) {
        arguments.insert(arguments.begin(), std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render");
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ToolProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }
    // The wait status once the tool has ended.
    int wait() {
        if (!waited_ && ::waitpid(pid_, &status_, 0) == pid_) waited_ = true;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool waited_ = false;
};

}  // namespace vxtest
