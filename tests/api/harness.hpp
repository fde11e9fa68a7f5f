#pragma once
// Test harness for the central server: a temporary working directory, the real binary
// started in it on a loopback port, a raw HTTP client, a scriptable loopback HTTP peer
// and a fake sudo.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apitest {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data, int mode = 0644);
bool Exists(const std::string& path);

struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// FreePort returns a loopback port nobody listens on right now.
int FreePort();

struct Reply {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool ok = false;  // a whole response was read
    // Header returns the value of a header (case-insensitive name), or "" when absent.
    std::string Header(const std::string& name) const;
    bool Has(const std::string& name) const;
};

// Request sends one request on a fresh connection ("Connection: close") and reads the answer.
Reply Request(int port, const std::string& method, const std::string& target,
              const std::string& body = "", const std::vector<std::string>& headers = {},
              bool sendLength = true);

// A complete config.yaml document for tests, with the given listen port.
std::string CompleteYAML(int port, const std::string& domain = "example.com");

struct ServerOptions {
    std::map<std::string, std::string> env;  // extra environment
    bool waitReady = true;
};

// Server is the binary running in a working directory.
class Server {
public:
    Server(const std::string& cwd, int port, ServerOptions opts = {});
    ~Server();
    // Stop kills the process and waits for it.
    void Stop();
    // Wait waits for the process to end by itself; returns its exit status, -1 on time-out.
    int Wait(std::chrono::milliseconds limit);
    std::string Log() const;
    // WaitLog waits until the log holds text.
    bool WaitLog(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    int port() const { return port_; }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    std::string cwd_;
    std::string logPath_;
    int port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::string BinaryPath();

// Peer is a loopback HTTP/1.1 server answering through a handler.
struct PeerRequest {
    std::string method, target, contentType, body;
};
struct PeerReply {
    int status = 200;
    std::string reason = "OK";
    std::string contentType = "application/octet-stream";
    std::string body;
    size_t cutAt = std::string::npos;  // send this much of the body, then hang up
    int delayMs = 0;
    std::vector<std::string> headers;  // more header lines ("Location: ...")
    int trickleMs = 0;                 // send the body a byte at a time, this far apart
};

class Peer {
public:
    explicit Peer(std::function<PeerReply(const PeerRequest&)> handler);
    ~Peer();
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<PeerRequest> Requests();

private:
    void serve(int fd);
    std::function<PeerReply(const PeerRequest&)> handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<PeerRequest> requests_;
};

// FakeSudo writes an executable "sudo" into dir/bin that records its arguments in
// dir/sudo.args and exits with the given status.
std::string FakeSudo(const std::string& dir, int exitStatus);

}  // namespace apitest
