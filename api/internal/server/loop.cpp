/*
 * Converts HTTP dates both ways and keeps event loops and a listening socket going when one
 * connection fails. KeepAccepting starts a chain in which a finished accept queues the next one,
 * spreading sockets over the loops; RunLoop is what a thread calls to serve one loop. The chain
 * stays alive through its pending handler but only borrows the acceptor and the loops, so both
 * must outlive it.
 */
#include "api/internal/server/loop.hpp"

#include <chrono>
#include <exception>

#include <boost/asio/steady_timer.hpp>

#include "api/internal/base/log.hpp"

namespace central::server {

std::string HTTPDate(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

bool ParseHTTPDate(std::string_view s, time_t& out) {
    std::tm tm{};
    std::string str(s);
    const char* end = strptime(str.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // Text left over after GMT makes the whole date invalid.
    if (!end || *end != '\0') return false;
    // timegm reads the fields as UTC; mktime would shift them by the local zone.
    out = timegm(&tm);
    return true;
}

void RunLoop(boost::asio::io_context& loop, std::string_view what) {
    for (;;) {
        try {
            // After a handler throws, run may be called again without a restart; a normal return
            // means the loop was stopped or ran out of work.
            loop.run();
            return;
        } catch (const std::exception& e) {
            log::Print(std::string(what) + " failed: " + e.what());
        } catch (...) {
            log::Print(std::string(what) + " failed");
        }
    }
}

namespace {

namespace net = boost::asio;
using net::ip::tcp;

struct Accepting : std::enable_shared_from_this<Accepting> {
    Accepting(tcp::acceptor& acceptor, const std::vector<std::unique_ptr<net::io_context>>& loops,
              std::function<void(tcp::socket)> start, std::string_view what)
        : acceptor(acceptor), loops(loops), start(std::move(start)), what(what) {}

    void next() {
        // With three loops the picks go 0, 1, 2, 0; loops must not be empty, or the remainder
        // divides by zero.
        auto& loop = *loops[count++ % loops.size()];
        acceptor.async_accept(
            loop, [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                // Closing the acceptor ends the chain here, since no further accept is queued.
                if (ec == net::error::operation_aborted) return;
                if (!ec) {
                    try {
                        self->start(std::move(socket));
                    } catch (const std::exception& e) {
                        log::Print(self->what + " failed: " + e.what());
                    }
                } else if (ec == net::error::no_descriptors ||
                           ec == boost::system::errc::too_many_files_open_in_system) {
                    // The handler holds the timer, whose destruction would cut the wait short.
                    auto timer = std::make_shared<net::steady_timer>(self->acceptor.get_executor(),
                                                                     std::chrono::milliseconds(50));
                    timer->async_wait([self, timer](boost::system::error_code) { self->next(); });
                    return;
                }
                self->next();
            });
    }

    tcp::acceptor& acceptor;
    const std::vector<std::unique_ptr<net::io_context>>& loops;
    std::function<void(tcp::socket)> start;
    std::string what;
    size_t count = 0;
};

}  // namespace

void KeepAccepting(tcp::acceptor& acceptor,
                   const std::vector<std::unique_ptr<net::io_context>>& loops,
                   std::function<void(tcp::socket)> start, std::string_view what) {
    std::make_shared<Accepting>(acceptor, loops, std::move(start), what)->next();
}

}  // namespace central::server
