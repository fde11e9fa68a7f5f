#pragma once
// The boot listener: the read-only HTTP server nodes fetch boot.ipxe, kernels and
// initramfs images from. It knows only those files (GET and HEAD, single byte ranges),
// streams them with sendfile, and has the API listener's bounds and time-outs.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/internal/base/error.hpp"
#include "api/internal/server/server.hpp"

namespace central::boot {

// Files maps a request path to the file below root, empty when the path is not a boot file.
std::string FileFor(std::string_view path);

class Listener {
public:
    // The directory holding boot.ipxe and one folder per architecture.
    Listener(std::string root, unsigned ioThreads, server::Limits limits = {});
    ~Listener();
    // Binds host:port; errors read like "listen tcp ADDR: bind: ...".
    Result<void> Listen(const std::string& host, uint16_t port);
    // Serves on background threads until Stop.
    void Start();
    void Stop();
    uint16_t Port() const;

    const std::string& root() const { return root_; }
    const server::Limits& limits() const { return limits_; }

private:
    std::string root_;
    server::Limits limits_;
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::vector<std::thread> threads_;
};

}  // namespace central::boot
