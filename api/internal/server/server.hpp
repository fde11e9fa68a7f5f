#pragma once
// The HTTP/1.1 server: one acceptor, one event loop per I/O thread, and two worker pools
// for handlers that must not run on an event loop (short file writes; long downloads), and
// one worker for service restarts. Every connection has read, idle and write deadlines and a body
// limit.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "api/internal/base/error.hpp"
#include "api/internal/server/http.hpp"

namespace central::server {

struct Limits {
    size_t maxBody = 1 << 20;        // larger bodies are answered 413
    size_t maxHeader = 64 << 10;     // larger heads are answered 431
    std::chrono::seconds idle{60};   // waiting for the next request
    std::chrono::seconds read{30};   // reading one request's head and body
    std::chrono::seconds write{60};  // writing one response
};

class Server {
public:
    Server(const Router& router, unsigned ioThreads, Limits limits = {});
    ~Server();
    // Binds and listens on host:port; errors read like "listen tcp ADDR: bind: ...".
    Result<void> Listen(const std::string& host, uint16_t port);
    // Serves until Stop (the program itself never stops it).
    void Run();
    // Makes Run return; used by tests that run a server inside their own process.
    void Stop();
    // The bound port (useful after listening on port 0).
    uint16_t Port() const;

    // Used by connections.
    const Router& router() const { return router_; }
    const Limits& limits() const { return limits_; }
    boost::asio::thread_pool& pool(Dispatch d) {
        return d == Dispatch::Long ? long_ : d == Dispatch::Service ? service_ : blocking_;
    }

private:
    const Router& router_;
    Limits limits_;
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    boost::asio::thread_pool blocking_;
    boost::asio::thread_pool long_;
    boost::asio::thread_pool service_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace central::server
