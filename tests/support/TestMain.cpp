// The main of every test executable: a fixed C locale and UTC, whatever the machine says, and a
// kernel cache for PoCL in the build folder (unless the caller chose one), so that OpenCL program
// builds never write into the home folder of whoever runs the tests. A run whose every case was
// skipped exits with its own status, which ctest reports as Skipped (cmake/Vexilo.cmake).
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
    const int status = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (status == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return VX_TEST_SKIPPED_STATUS;
    return status;
}
