/*
 * Serves scripted HTTP answers on a loopback port so that download code can be tested without a
 * network. An acceptor thread hands each connection to a thread of its own, which reads one
 * request, notes its path, copies the answer registered for that path (404 if there is none),
 * sends it and closes. Tests register answers and read the noted paths from their own thread, so
 * both containers are guarded by one mutex. Destruction raises a stop flag that the loops poll,
 * then joins the threads.
 */
#pragma once
// A loopback HTTP/1.1 peer for the download tests: scripted answers by path, including
// answers that are cut short, that stall, and redirects. One thread per connection.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.hpp"

namespace ostra::test {

class HttpPeer {
public:
    // Cut and Stall both announce more bytes than they send; Cut then closes the connection, Stall
    // holds it open.
    enum class Mode { Normal, Cut, Stall, Slow };  // Slow: the body in ten parts over 1.5 s
    struct Answer {
        Answer(int status = 200, std::string reason = "OK", std::string body = "",
               Mode mode = Mode::Normal, std::string location = "")
            : status(status),
              reason(std::move(reason)),
              body(std::move(body)),
              mode(mode),
              location(std::move(location)) {}
        int status;
        std::string reason;
        std::string body;
        Mode mode;
        std::string location;  // a redirect's target
    };

    // The thread starts in the body because it uses members declared after acceptor_, which are
    // all constructed by then.
    HttpPeer() {
        listen_ = listenLoopback();
        port_ = localPort(listen_);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters: the acceptor must end before connections_ is walked, as it may still
    // append to it, and the listening socket must outlive the acceptor's polling.
    ~HttpPeer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : connections_) t.join();
        ::close(listen_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(mu_);
        answers_[path] = std::move(a);
    }
    void body(const std::string& path, std::string body) {
        answer(path, {200, "OK", std::move(body)});
    }
    // path answers with n redirects in a row, the last to target.
    void redirects(const std::string& path, int n, const std::string& target) {
        // With n = 3 the chain is path, path/hop2, path/hop1, target. With n = 1 path leads
        // straight to target.
        for (int i = n; i >= 1; --i) {
            std::string from = i == n ? path : path + "/hop" + std::to_string(i);
            std::string to = i == 1 ? target : path + "/hop" + std::to_string(i - 1);
            answer(from, {302, "Found", "", Mode::Normal, to});
        }
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // The 20 ms timeout lets the loop notice stop_; a plain blocking accept would keep the
            // destructor waiting.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        // The path lies between the first two spaces: "GET /a HTTP/1.1" gives "/a".
        size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
        std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
        Answer a{404, "Not Found", "no such file\n"};
        {
            // The path is noted before anything is sent, so a client that has its answer also
            // finds its request listed. Copying the answer lets a test replace it during the
            // transfer.
            std::lock_guard lock(mu_);
            requests_.push_back(path);
            if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
        }
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
        if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
        bool whole = a.mode == Mode::Normal || a.mode == Mode::Slow;
        // A 4-byte body is announced as 100016 bytes, so the client knows that the transfer is
        // incomplete.
        size_t length = whole ? a.body.size() : a.body.size() * 4 + 100000;
        head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
        if (a.mode == Mode::Slow) {
            sendAll(fd, head);
            // 200000 bytes go out in parts of 20001, ten in all. The + 1 keeps the step above zero
            // for bodies under ten bytes, where the loop would otherwise never advance.
            size_t part = a.body.size() / 10 + 1;
            for (size_t at = 0; at < a.body.size() && !stop_; at += part) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                sendAll(fd, a.body.substr(at, part));
            }
        } else {
            sendAll(fd, head + a.body);
        }
        // A stalled answer keeps the connection open without sending, until the client leaves.
        while (a.mode == Mode::Stall && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        ::close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, joined after it
    std::mutex mu_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
};

}  // namespace ostra::test
