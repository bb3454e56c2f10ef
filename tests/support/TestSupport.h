#pragma once
// Small helpers shared by the test suites.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

// A fresh temporary folder, removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);

// Whole contents of a file, or an empty string when it cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// Runs a shell command, answers its exit status and (optionally) its standard output.
int runCommand(const std::string& command, std::string* output = nullptr);

// A user id other than the tests' own: the tests of files that others own hand files to it.
inline constexpr unsigned kStrangerUid = 4242;

// Whether this process may hand its files to another user (chown), as root may. Where it may not,
// the tests of files that others own leave those cases out and skip with casesNeedingRoot().
bool canGiveFilesAway();
// Why a test skipped the cases `names`, which need canGiveFilesAway().
std::string casesNeedingRoot(const std::vector<std::string>& names);

// Checks `condition` every millisecond until it holds or `timeout` passes, and answers whether it
// held. The condition may do work of its own at each check (render a frame, send a packet).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the calling thread's run loop in its default mode until `condition` holds or `timeout`
// passes, and answers whether it held.
bool runLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vxtest
