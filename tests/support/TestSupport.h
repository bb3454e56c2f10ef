#pragma once
// Small helpers shared by the test suites.
#include <filesystem>
#include <string>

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

}  // namespace vxtest
