#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: each path answers a fixed text, sent in
// the given pieces with a pause between them; unknown paths answer 404. Every connection is served
// on its own thread and closed after one answer. Stopping the server (or destroying it) cuts every
// pause short, so that an answer meant to outlast a client's deadline never holds up the test.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class LoopbackHTTPServer {
public:
    struct Answer {
        std::vector<std::string> pieces;  // the whole answer, head included
        int pauseMillis = 0;              // before each piece of the body after its first
        int delayMillis = 0;              // before anything is sent
        bool endless = false;             // the last piece again after each pause, until the server stops
    };

    LoopbackHTTPServer();
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // A 200 answer with the body in `pieces`, announcing its length or not.
    static Answer ok(std::vector<std::string> pieces, bool announceLength, int pauseMillis = 0);
    // A 302 answer to `location`, with the body "moved".
    static Answer redirect(const std::string& location);

    void set(const std::string& path, Answer answer);
    std::string url(const std::string& path) const;
    int port() const { return port_; }
    // The paths asked for so far.
    std::vector<std::string> requests() const;
    // Ends the answers under way at once (their pauses and endless bodies) and takes no more.
    void stop();

private:
    void serve(int fd);
    void acceptLoop();
    // Waits `millis`; false when the server stops first.
    bool pause(int millis);

    std::atomic<bool> stopping_{false};
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
};

}  // namespace vxtest
