/*
 * The constructor opens the listening socket and starts an accepting thread, which hands each
 * connection to a worker thread. A worker reads the request head, records the path, copies the
 * matching answer and sends it piece by piece. One mutex guards the answers, the recorded paths
 * and the list of workers, so answers can be set while the server runs. The destructor ends
 * accepting first and then joins the workers.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: each path answers a fixed text,
// sent in the given pieces with a pause between them; unknown paths answer 404. Every
// connection is served on its own thread and closed after one answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHTTPServer {
public:
    struct Answer {
        std::vector<std::string> pieces;  // the whole answer, head included
        int pauseMillis = 0;
    };

    LoopbackHTTPServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 16);
        // The port was left at 0, which lets the system pick a free one; reading the address back
        // is how the real port becomes known.
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, once the listener and port are set, because the new thread uses the
        // listener at once.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackHTTPServer() {
        stopping_ = true;
        // On Linux the shutdown wakes a thread blocked in accept; closing the descriptor alone
        // would not, and the join below could hang.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        // Once the acceptor has ended, no worker can be added, so the swap below takes them all.
        acceptor_.join();
        // Joined outside the lock: a worker that has just started takes it to look up its answer.
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> guard(lock_);
            workers.swap(workers_);
        }
        for (auto& t : workers) t.join();
    }

    // A 200 answer with the body in `pieces`, announcing its length or not.
    static Answer ok(std::vector<std::string> pieces, bool announceLength, int pauseMillis = 0) {
        // Counted before the head is inserted: pieces "ab" and "cde" announce 5. Without the
        // header, the client learns the end of the body from the connection closing.
        size_t length = 0;
        for (const auto& p : pieces) length += p.size();
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (announceLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
        pieces.insert(pieces.begin(), head + "\r\n");
        return Answer{std::move(pieces), pauseMillis};
    }
    static Answer redirect(const std::string& location) {
        return Answer{{"HTTP/1.1 302 Found\r\nLocation: " + location +
                       "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved"}};
    }

    void set(const std::string& path, Answer answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_[path] = std::move(answer);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    // The paths asked for so far.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    static void sendAll(int fd, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            // A client that hangs up early is normal here. MSG_NOSIGNAL turns it into an error
            // return instead of a SIGPIPE that would end the test process.
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    void serve(int fd) {
        std::string request;
        char buf[2048];
        // The head may arrive in several reads, so the blank line is searched for in everything
        // received so far.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        size_t sp = request.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so 6 - 3 - 1 = 2 characters from
        // position 4 give "/a".
        std::string path = sp == std::string::npos ? "" : request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
        Answer answer{{"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\nConnection: close\r\n\r\nmissing"}};
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(path);
            // Copied under the lock, so that slow sending with pauses does not hold up other
            // workers or a change of answers.
            if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
        }
        for (size_t i = 0; i < answer.pieces.size() && !stopping_; ++i) {
            // No pause comes before piece 1: in an answer from ok(), piece 0 is the head, and
            // pauses fall between body pieces only.
            if (i > 1 && answer.pauseMillis) std::this_thread::sleep_for(std::chrono::milliseconds(answer.pauseMillis));
            sendAll(fd, answer.pieces[i]);
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    }
    void acceptLoop() {
        while (!stopping_) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // The new worker needs this lock too, so it waits for its lookup until its thread is
            // stored in the list.
            std::lock_guard<std::mutex> guard(lock_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    std::atomic<bool> stopping_{false};
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
};
