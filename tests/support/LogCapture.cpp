/*
 * Puts its own callback in place of the chosen sink's and hands the saved one back on destruction,
 * so captures of one sink must end in the reverse order of their start. Messages gather under a
 * mutex, and the queries search a copy of them.
 */
#include "tests/support/LogCapture.h"

namespace vxtest {

LogCapture::LogCapture(Sink sink) : sink_(sink) {
    (sink_ == Log ? GFGetLogMessageCallback : GFGetDebugMessageCallback)(&previous_, &previousReference_);
    (sink_ == Log ? GFSetLogMessageCallback : GFSetDebugMessageCallback)(&LogCapture::record, this);
}

LogCapture::~LogCapture() {
    (sink_ == Log ? GFSetLogMessageCallback : GFSetDebugMessageCallback)(previous_, previousReference_);
}

void LogCapture::record(const KsObject*, const std::string& message, void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> guard(capture->lock_);
    capture->lines_.push_back(message);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

bool LogCapture::contains(const std::string& line) const {
    // lines() takes the lock itself, and the mutex is not recursive, so it must not be held here.
    for (const std::string& l : lines())
        if (l == line) return true;
    return false;
}

bool LogCapture::containsText(const std::string& text) const { return countContaining(text) > 0; }

size_t LogCapture::countContaining(const std::string& text) const {
    size_t n = 0;
    // Adds 0 or 1, so a message holding the text twice counts once.
    for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
    return n;
}

}  // namespace vxtest
