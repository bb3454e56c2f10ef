// The main of every test executable: a fixed C locale and UTC, whatever the machine says, and a
// kernel cache for PoCL in the build folder (unless the caller chose one), so that OpenCL program
// builds never write into the home folder of whoever runs the tests.
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    if (!getenv("POCL_CACHE_DIR")) {
        std::string cache = std::string(VX_TEST_BINARY_DIR) + "/pocl-cache";
        mkdir(cache.c_str(), 0700);
        setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
