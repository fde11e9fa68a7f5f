/*
 * Gives the API tests both ends of a real HTTP exchange: it starts the server binary as a child
 * process, talks to it over raw sockets, and plays the remote sites the server downloads from. A
 * Server builds its child's environment, spawns it inside the test's directory and polls until the
 * port accepts; Request then sends bytes and parseReply takes the answer apart. A Peer runs an
 * acceptor thread and one thread per connection, and keeps the requests it has seen under a mutex
 * for the test to inspect later. Output of the child goes to a log file in its working directory,
 * which Log and WaitLog read back.
 */
#include "harness.hpp"

#include <arpa/inet.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/loopback.hpp"

using ostra::test::sendAll;

// POSIX leaves it to the program to declare this variable; no header is sure to do it.
extern char** environ;

namespace apitest {

// A file that cannot be opened reads as "", the same as an empty one; use Exists where the
// difference matters.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data, int mode) {
    {
        // The inner block closes the stream, and so flushes it, before the mode is set. Setting
        // the mode with chmod gives exactly the requested bits whatever the umask is, which the
        // executable scripts need.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
    }
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // afterwards holds the real name.
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "ostra-central-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

int FreePort() { return ostra::test::freePort(); }

// The first match wins when a header is repeated. An empty value and a missing header both give
// ""; Has tells them apart.
std::string Reply::Header(const std::string& name) const {
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
}

bool Reply::Has(const std::string& name) const {
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
}

static int connectTo(int port) {
    int fd = ostra::test::connectLoopback(port);
    // A server that stops answering ends the read after 60 seconds instead of hanging the test
    // run.
    if (fd >= 0) ostra::test::setReceiveTimeout(fd, std::chrono::seconds(60));
    return fd;
}

// An answer without a complete head comes back as a default Reply: status 0 and ok false. Tests
// that expect a status therefore fail plainly when the connection broke early.
static Reply parseReply(const std::string& raw, bool head) {
    Reply r;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::istringstream lines(raw.substr(0, end));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the first space is at 8, atoi reads 404 and stops at the next
    // space at 12, and the reason is the rest, "Not Found".
    r.status = std::atoi(line.c_str() + sp + 1);
    auto sp2 = line.find(' ', sp + 1);
    r.reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), v);
    }
    r.body = raw.substr(end + 4);
    // An answer to HEAD may announce a length for a body it does not carry, so here completeness
    // means that no body bytes came.
    if (head) {
        r.ok = r.body.empty();
        return r;
    }
    // With a length announced, both a short body and surplus bytes make ok false. Without one, the
    // end of the connection is taken as the end of the body, and chunked framing would stay in it
    // undecoded.
    if (r.Has("Content-Length")) {
        size_t len = std::stoul(r.Header("Content-Length"));
        r.ok = r.body.size() == len;
    } else {
        r.ok = true;
    }
    return r;
}

Reply Request(int port, const std::string& method, const std::string& target,
              const std::string& body, const std::vector<std::string>& headers, bool sendLength) {
    int fd = connectTo(port);
    if (fd < 0) return {};
    // A Host among the headers stands in for the usual one.
    bool host = std::any_of(headers.begin(), headers.end(),
                            [](const std::string& h) { return h.starts_with("Host:"); });
    // "Connection: close" is what ends the read loop below: it reads until the server hangs up and
    // does not look at lengths.
    std::string req = method + " " + target + " HTTP/1.1\r\n" +
                      (host ? "" : "Host: 127.0.0.1:" + std::to_string(port) + "\r\n") +
                      "Connection: close\r\n";
    for (auto& h : headers) req += h + "\r\n";
    // POST and PUT announce a length even for an empty body. Passing sendLength as false leaves
    // the header out, for a caller whose body is already in chunked form.
    if (sendLength && (!body.empty() || method == "POST" || method == "PUT"))
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    std::string raw;
    if (sendAll(fd, req)) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // End of stream, time-out and reset all stop the loop, and whatever arrived until then
            // is still parsed.
            if (n <= 0) break;
            raw.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return parseReply(raw, method == "HEAD");
}

std::string CompleteYAML(int port, const std::string& domain) {
    // The text ends inside the talos mapping with a newline, so a test can append further talos
    // keys indented by six spaces.
    return "server:\n  port: " + std::to_string(port) +
           "\n  host: 127.0.0.1\n"
           "cloud:\n  domain: " +
           domain + "\n  internalDomain: int." + domain +
           "\n  dns:\n    ip: 192.168.8.50\n  router:\n    ip: 192.168.8.1\n"
           "  dhcpRange: 192.168.8.100,192.168.8.200\n  dnsmasq:\n    interface: eth0\n"
           "cluster:\n  endpointIp: 192.168.8.60\n  nodes:\n    talos:\n      version: v1.7.0\n";
}

std::string BinaryPath() { return OSTRA_CENTRAL_BINARY; }

Server::Server(const std::string& cwd, int port, ServerOptions opts) : cwd_(cwd), port_(port) {
    logPath_ = cwd + "/server.log";
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Only loopback peers: no proxies, and the test decides the mode.
    for (const char* k : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                          "all_proxy", "INVOCATION_ID"})
        env.erase(k);
    // These come after the inherited variables and before the test's own. Port 1 on loopback
    // stands in for the download sites, so a test that names no peer does not reach out to the
    // network.
    env["OSTRA_ENV"] = "development";
    env["OSTRA_IMAGE_FACTORY_URL"] = "http://127.0.0.1:1";
    env["OSTRA_PXE_FACTORY_URL"] = "http://127.0.0.1:1";
    env["OSTRA_IPXE_URL"] = "http://127.0.0.1:1";
    // Applied last, so a test can override the defaults above. The value "\x01unset" removes a
    // variable, which an empty string would not do.
    for (auto& [k, v] : opts.env) {
        if (v == "\x01unset")
            env.erase(k);
        else
            env[k] = v;
    }
    // All strings are stored before any pointer is taken: a growing vector moves its strings and
    // would leave earlier pointers dangling. Both vectors must live until the spawn call returns.
    std::vector<std::string> envStrings;
    for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order they are added, so the directory changes there and
    // the test process keeps its own.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Output and errors are opened separately on one file; append mode keeps them from overwriting
    // each other, and keeps the log of an earlier server started in the same directory.
    posix_spawn_file_actions_addopen(&fa, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string bin = opts.env.count("\x01binary") ? opts.env["\x01binary"] : BinaryPath();
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (!opts.waitReady || pid_ < 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has already ended is reaped here, which saves the rest of the ten seconds.
        // ready() stays false, and a later Wait returns -1 because there is no process left.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        // An accepted connection is the sign of readiness; the probe sends nothing and is closed
        // at once.
        int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Server::~Server() { Stop(); }

void Server::Stop() {
    // The guard matters: kill with pid -1 would signal every process the user is allowed to
    // signal. It also makes a second Stop, such as the destructor's, do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int Server::Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A signal is reported the way a shell does it: an end by SIGTERM, signal 15, gives
            // 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string Server::Log() const { return ReadFile(logPath_); }

bool Server::WaitLog(const std::string& text, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The log is searched at least once, even with a limit of zero.
    do {
        if (Log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The socket is listening before the thread starts, so port() and url() can be used as soon as the
// constructor returns.
Peer::Peer(std::function<PeerReply(const PeerRequest&)> handler) : handler_(std::move(handler)) {
    listenFd_ = ostra::test::listenLoopback(0, 64);
    if (listenFd_ < 0) throw std::runtime_error("listening on loopback");
    port_ = ostra::test::localPort(listenFd_);
    acceptor_ = std::thread([this] {
        for (;;) {
            // Close-on-exec keeps a server spawned meanwhile from inheriting the connection and
            // holding it open after serve has closed it.
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::lock_guard lock(mu_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

Peer::~Peer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    // The shutdown makes the blocked accept fail, which ends the acceptor. The descriptor is
    // closed only after the join, so its number cannot be reused while accept may still be using
    // it.
    acceptor_.join();
    ::close(listenFd_);
    std::lock_guard lock(mu_);
    for (auto& t : workers_) t.join();
}

std::vector<PeerRequest> Peer::Requests() {
    std::lock_guard lock(mu_);
    return requests_;
}

void Peer::serve(int fd) {
    // A client that stays silent for ten seconds, between requests too, is dropped, which bounds
    // how long this thread waits in recv.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string buf;
    char chunk[65536];
    for (;;) {
        // One request: head, then Content-Length bytes of body.
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        std::string head = buf.substr(0, end);
        // Bytes after the head stay in buf: they are the start of the body, or of the next request
        // on a kept-alive connection.
        buf.erase(0, end + 4);
        PeerRequest req;
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        std::istringstream first(line);
        first >> req.method >> req.target;
        size_t length = 0;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string k = line.substr(0, colon), v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            if (strcasecmp(k.c_str(), "content-length") == 0) length = std::stoul(v);
            if (strcasecmp(k.c_str(), "content-type") == 0) req.contentType = v;
        }
        while (buf.size() < length) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        req.body = buf.substr(0, length);
        buf.erase(0, length);
        {
            // Recorded before the handler runs, so a client that has its answer can count on the
            // request being listed.
            std::lock_guard lock(mu_);
            requests_.push_back(req);
        }
        // Called without mu_, so a slow handler does not block Requests. Two connections can be in
        // the handler at once, and state it shares needs a lock of its own.
        PeerReply reply = handler_(req);
        if (reply.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        // The length announced is that of the full body even when cutAt shortens it. A 13-byte
        // body with cutAt 5 promises 13 bytes, sends 5 and hangs up, which the client sees as a
        // broken transfer.
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                          "\r\nContent-Type: " + reply.contentType +
                          "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (auto& h : reply.headers) out += h + "\r\n";
        out += "\r\n";
        bool cut = reply.cutAt != std::string::npos;
        std::string body = cut ? reply.body.substr(0, reply.cutAt) : reply.body;
        bool sent = true;
        if (reply.trickleMs > 0) {
            sent = sendAll(fd, out);
            for (size_t i = 0; sent && i < body.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickleMs));
                sent = sendAll(fd, body.substr(i, 1));
            }
        } else {
            sent = sendAll(fd, out + body);
        }
        if (!sent || cut) {
            ::close(fd);
            return;
        }
    }
}

// Each argument is appended to sudo.args on a line of its own. The returned directory has to come
// first in the server's PATH for this script to be picked. dir stands inside single quotes in the
// script, so it must not contain one.
std::string FakeSudo(const std::string& dir, int exitStatus) {
    std::string bin = dir + "/bin";
    std::filesystem::create_directories(bin);
    WriteFile(bin + "/sudo",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + dir + "/sudo.args'\nexit " +
                  std::to_string(exitStatus) + "\n",
              0755);
    return bin;
}

}  // namespace apitest
