// The main of every test executable: a fixed C locale and UTC, whatever the machine says, and a
// kernel cache for PoCL in the build folder (unless the caller chose one, or the build folder is
// not the user's to write), so that OpenCL program builds never write into the home folder of
// whoever runs the tests. What the library keeps between runs (settings, caches, the user's library
// folder of plug-ins, the runtime folder of the notification bus and the visualizer channel) goes
// to a home and folders of the process's own, removed when it ends: test processes running side by
// side, in one run or in two, share none of it, and the user's own settings and plug-ins never
// reach a test. Programs the tests start inherit them. A run
// whose every case was skipped exits with its own status, which ctest reports as Skipped
// (cmake/Vexilo.cmake).
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string gProcessFolder;
pid_t gProcessFolderOwner = 0;

void removeProcessFolder() {
    // Not from a forked child that ends through exit(): the folder is its parent's.
    if (gProcessFolder.empty() || getpid() != gProcessFolderOwner) return;
    std::error_code ec;
    std::filesystem::remove_all(gProcessFolder, ec);
}

void useFoldersOfTheProcess() {
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string pattern = base + "/vexilo-test-process-XXXXXX";
    if (!mkdtemp(pattern.data())) return;  // the tests then see the user's folders
    gProcessFolder = pattern;
    gProcessFolderOwner = getpid();
    std::atexit(removeProcessFolder);
    for (const char* name : {"home", "config", "cache", "data", "runtime"}) mkdir((pattern + "/" + name).c_str(), 0700);
    setenv("HOME", (pattern + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    if (!getenv("POCL_CACHE_DIR")) {
        std::string cache = std::string(VX_TEST_BINARY_DIR) + "/pocl-cache";
        mkdir(cache.c_str(), 0700);
        if (access(cache.c_str(), W_OK) == 0) setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    }
    useFoldersOfTheProcess();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (status == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return VX_TEST_SKIPPED_STATUS;
    return status;
}
