#pragma once
// Records the OpenGL calls made while it lives, from every thread, and still makes them: it puts
// its own function in front of libepoxy's entry point of each recorded function. Arguments are
// kept as numbers (enumerants and names as integers, pointers as addresses).
//
//     GLCallRecorder calls;
//     ...operations...
//     EXPECT_EQ(calls.count("glBindBuffer"), 1u);

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vxtest {

struct GLCall {
    std::string name;
    std::vector<double> arguments;
};

class GLCallRecorder {
public:
    GLCallRecorder();
    ~GLCallRecorder();
    GLCallRecorder(const GLCallRecorder&) = delete;
    GLCallRecorder& operator=(const GLCallRecorder&) = delete;

    std::vector<GLCall> calls() const;
    // The calls of one function, in order.
    std::vector<GLCall> callsOf(const std::string& name) const;
    size_t count(const std::string& name) const;
    // The names of the calls, in order, for failure messages and sequence checks.
    std::vector<std::string> names() const;
    void clear();

    // The functions recorded (every other OpenGL call goes by unseen).
    static const std::vector<std::string>& recordedFunctions();

    // Used by the hooks.
    void add(const char* name, std::vector<double> arguments);

private:
    mutable std::mutex lock_;
    std::vector<GLCall> calls_;
};

}  // namespace vxtest
