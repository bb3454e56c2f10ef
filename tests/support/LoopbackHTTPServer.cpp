/*
 * Runs one accepting thread that hands each connection to a worker thread, which reads the request
 * head, looks up the answer by path and sends its pieces. One mutex guards the answers, the
 * recorded requests and the list of workers. Stopping sets a flag, wakes the workers that are
 * pausing and ends the accept loop; the destructor then joins the threads.
 */
#include "tests/support/LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vxtest {

namespace {

void sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // send() may take only part of the text, so the loop goes on from what is left.
        // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE,
        // which would end the test process.
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

}  // namespace

LoopbackHTTPServer::LoopbackHTTPServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so the kernel picks a free one, which getsockname() reads
    // back below.
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stop();
    close(listener_);
    // With the acceptor gone no worker can be added, so the swap below takes them all.
    acceptor_.join();
    // Joined outside the lock: a worker that has just started takes it to look up its answer.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

void LoopbackHTTPServer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock although it is atomic: otherwise a worker in pause() could find it
        // false, miss the notification and sleep out its whole pause.
        stopping_ = true;
    }
    stopped_.notify_all();
    shutdown(listener_, SHUT_RDWR);
}

LoopbackHTTPServer::Answer LoopbackHTTPServer::ok(std::vector<std::string> pieces, bool announceLength,
                                                  int pauseMillis) {
    size_t length = 0;
    for (const auto& p : pieces) length += p.size();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (announceLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
    // The head becomes piece 0, which serve() counts on when it decides where to pause.
    pieces.insert(pieces.begin(), head + "\r\n");
    return Answer{std::move(pieces), pauseMillis};
}

LoopbackHTTPServer::Answer LoopbackHTTPServer::redirect(const std::string& location) {
    return Answer{
        {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved"}};
}

void LoopbackHTTPServer::set(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_[path] = std::move(answer);
}

std::string LoopbackHTTPServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHTTPServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool LoopbackHTTPServer::pause(int millis) {
    std::unique_lock<std::mutex> guard(lock_);
    // wait_for() answers the predicate's value, true when stopping, hence the negation.
    return !stopped_.wait_for(guard, std::chrono::milliseconds(millis), [this] { return stopping_.load(); });
}

void LoopbackHTTPServer::serve(int fd) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    size_t sp = request.find(' ');
    // The text between the first two spaces: "GET /a HTTP/1.1" gives "/a". A request without a
    // space gives an empty path.
    std::string path = sp == std::string::npos ? "" : request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    Answer answer{{"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\nConnection: close\r\n\r\nmissing"}};
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(path);
        // Copied, so that the lock is free while the pieces go out and set() may replace the
        // answer meanwhile.
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    }
    bool going = !answer.delayMillis || pause(answer.delayMillis);
    for (size_t i = 0; going && i < answer.pieces.size(); ++i) {
        // Pieces 0 (the head) and 1 go out without a pause: ok({"a", "b"}, true, 50) sends the
        // head and "a" at once and "b" 50 ms later.
        if (i > 1 && answer.pauseMillis && !pause(answer.pauseMillis)) break;
        sendAll(fd, answer.pieces[i]);
    }
    // With no pause set, the test of stopping_ is what ends this loop.
    while (going && answer.endless && !answer.pieces.empty() && (!answer.pauseMillis || pause(answer.pauseMillis)) &&
           !stopping_)
        sendAll(fd, answer.pieces.back());
    shutdown(fd, SHUT_WR);
    close(fd);
}

void LoopbackHTTPServer::acceptLoop() {
    while (!stopping_) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard<std::mutex> guard(lock_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

}  // namespace vxtest
