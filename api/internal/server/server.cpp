/*
 * Listens on one socket and serves HTTP/1 connections, each bound to one event loop. A connection
 * goes through head, gate, body, handler and response, then starts over or closes; the steps
 * follow one another, so its state needs no lock. Handlers that may block run on a pool, and the
 * loop leaves the connection alone until they post back. The server must outlive its connections,
 * and Listen must succeed before Run.
 */
#include "api/internal/server/server.hpp"

#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <thread>
#include <variant>

#include "api/internal/base/log.hpp"
#include "api/internal/server/loop.hpp"

namespace central::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// The Date header, formatted once per second per thread.
const std::string& httpDate() {
    // One copy per thread needs no lock; the reference holds until the same thread asks again in a
    // later second, and prepare copies it at once.
    thread_local time_t last = 0;
    thread_local std::string text;
    time_t now = std::time(nullptr);
    if (now != last) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        text = buf;
        last = now;
    }
    return text;
}

// The peer as "address:port", "[address]:port" for IPv6; IPv4 clients of a dual-stack listener
// appear with their IPv4 address.
std::string peerText(const tcp::endpoint& peer) {
    auto addr = peer.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
    std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
    return host + ":" + std::to_string(peer.port());
}

// The status for a request whose body length cannot be trusted, 0 when it can. Only "chunked" is
// understood, and it must come last (RFC 9112, 6.1 and 6.3); Content-Length never applies next to a
// Transfer-Encoding.
unsigned framingError(const http::request_header<>& head) {
    auto [first, last] = head.equal_range(http::field::transfer_encoding);
    if (first == last) return 0;
    if (head.version() < 11) return 400;
    std::vector<std::string_view> codings;
    for (auto it = first; it != last; ++it) {
        http::opt_token_list list(it->value());
        if (!http::validate_list(list)) return 400;
        for (auto coding : list) codings.push_back(coding);
    }
    // An ending other than chunked leaves the body's end unknown, hence 400; "gzip, chunked" is
    // framed well but needs a decoder, hence 501.
    if (codings.empty() || !beast::iequals(codings.back(), "chunked")) return 400;
    return codings.size() == 1 ? 0 : 501;
}

// One client connection from accept to close. No list of connections is kept: the handler of the
// pending operation holds the shared pointer, and the object goes when no handler is left. One
// read, write or route handler is under way at a time, so req_, res_ and out_ pass from step to
// step without locking.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Server& server)
        : stream_(std::move(socket)), server_(server), buffer_(server.limits().maxHeader) {}

    void Start() {
        beast::error_code ec;
        stream_.socket().set_option(tcp::no_delay(true), ec);
        auto peer = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = peerText(peer);
        readHead(true);
    }

    net::any_io_executor executor() { return stream_.get_executor(); }

private:
    void readHead(bool first) {
        // A parser takes one message only, so each request gets a new one; bytes of a pipelined
        // request stay in buffer_.
        parser_.emplace();
        parser_->body_limit(server_.limits().maxBody);
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits().maxHeader));
        // The limit covers the whole head, as readMessage does not renew it per read. A kept-alive
        // connection with nothing buffered gets the idle limit for the wait and the head together.
        stream_.expires_after(first || buffer_.size() > 0 ? server_.limits().read
                                                          : server_.limits().idle);
        readMessage(true);
    }

    // Feeds the parser until the head (headOnly) or the whole request is in. It parses here rather
    // than in Beast's read operations so that what the parser throws (a field too large to store, a
    // trailer included) is this connection's bad request instead of an exception through the event
    // loop.
    void readMessage(bool headOnly) {
        // Without eager the parser stops after the head and leaves body bytes in the buffer, which
        // gives admit its chance to refuse first.
        parser_->eager(!headOnly);
        beast::error_code ec;
        while (!(headOnly ? parser_->is_header_done() : parser_->is_done())) {
            size_t used = PutBuffered(*parser_, buffer_, ec);
            // need_more only asks for further bytes; other errors leave the loop and are handled
            // below it.
            if (ec && ec != http::error::need_more) break;
            if (used > 0 && !ec) continue;
            ec = {};
            // The buffer is bounded: a head, chunk line or trailer that does not fit is refused.
            size_t room = std::min<size_t>(buffer_.max_size() - buffer_.size(), 65536);
            if (room == 0) {
                ec = http::error::header_limit;
                break;
            }
            stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this(), headOnly](
                                                               beast::error_code ec, size_t n) {
                self->buffer_.commit(n);
                // The peer has stopped sending: in mid-message put_eof reports partial_message,
                // and before the first byte it is the normal end of a kept-alive connection.
                if (ec == net::error::eof && self->parser_->got_some()) {
                    self->parser_->put_eof(ec);
                    if (!ec) return self->readMessage(headOnly);
                } else if (ec == net::error::eof) {
                    ec = http::error::end_of_stream;
                }
                if (ec) return headOnly ? self->onHead(ec) : self->onReadError(ec);
                self->readMessage(headOnly);
            });
            return;
        }
        if (headOnly) return onHead(ec);
        if (ec) return onReadError(ec);
        onRequest();
    }

    void onHead(beast::error_code ec) {
        if (ec) return onReadError(ec);
        // Checked before the gate and the body, because a body length in doubt would also leave
        // the start of the next request in doubt.
        if (unsigned status = framingError(parser_->get())) {
            return refuse(status == 501 ? "501 Not Implemented" : "400 Bad Request", status);
        }
        // The body gets a full read limit of its own, whatever the head used up.
        stream_.expires_after(server_.limits().read);
        auto& head = parser_->get();
        if (!admit(head)) return;
        if (parser_->is_done()) return onRequest();
        auto expect = head.find(http::field::expect);
        if (expect != head.end() && beast::iequals(expect->value(), "100-continue") &&
            head.version() >= 11) {
            // Static because the write only refers to the text, which must live until it ends.
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(kContinue),
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                                 if (ec) return self->close();
                                 self->readBody();
                             });
            return;
        }
        readBody();
    }

    // Asks the router whether the head may proceed; a refused request is answered at once, its body
    // never read.
    bool admit(const http::request_header<>& head) {
        Response refused;
        if (server_.router().Admit(head, remote_, refused)) return true;
        res_ = std::move(refused);
        // The connection can go on only if no body is outstanding: unread body bytes would be
        // parsed as the next request.
        keepAlive_ = parser_->keep_alive() && parser_->is_done();
        drainAfter_ = !parser_->is_done();
        head_ = false;
        version_ = head.version();
        // head lives inside the parser, so its version is read before this.
        parser_.reset();
        send();
        return false;
    }

    void readBody() { readMessage(false); }

    void onReadError(beast::error_code ec) {
        // With these the peer is gone, too slow or cut off in mid-message, so the connection
        // closes without an answer.
        if (ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == beast::error::timeout || ec == net::error::connection_reset ||
            ec == net::error::operation_aborted || ec == http::error::partial_message)
            return close();
        if (ec == http::error::body_limit)
            refuse("Request body too large", 413);
        else if (ec == http::error::header_limit)
            refuse("431 Request Header Fields Too Large", 431);
        else
            refuse("400 Bad Request", 400);
    }

    // Answers a request the server cannot take and hangs up.
    void refuse(std::string_view message, unsigned status) {
        res_ = Response{};
        Error(res_, message, status);
        keepAlive_ = false;
        drainAfter_ = true;
        head_ = false;
        // A request that failed to parse may have no usable version, so the answer uses 1.1.
        version_ = 11;
        send();
    }

    void onRequest() {
        req_.msg = parser_->release();
        parser_.reset();
        res_ = Response{};
        keepAlive_ = req_.msg.keep_alive();
        version_ = req_.msg.version();
        head_ = req_.msg.method() == http::verb::head;
        Plan plan = server_.router().Prepare(req_, res_);
        if (!plan.handler) return send();
        if (plan.dispatch == Dispatch::Inline) {
            run(*plan.handler);
            return send();
        }
        // Off the event loop: no deadline runs while the handler works.
        stream_.expires_never();
        // handler points into the router's table, and self keeps req_ and res_ alive while the
        // pool thread uses them. The stream belongs to its loop, so the response is posted back
        // and sent from there.
        net::post(server_.pool(plan.dispatch), [self = shared_from_this(), handler = plan.handler] {
            self->run(*handler);
            net::post(self->stream_.get_executor(), [self] { self->send(); });
        });
    }

    void run(const Handler& handler) {
        try {
            handler(req_, res_);
        } catch (const std::exception& e) {
            log::Print(std::string("handler failed: ") + e.what());
            // Starts afresh so that headers, a file or half a body set before the throw do not go
            // out with the 500.
            res_ = Response{};
            Error(res_, "Internal Server Error", 500);
        } catch (...) {
            log::Print("handler failed");
            res_ = Response{};
            Error(res_, "Internal Server Error", 500);
        }
    }

    template <typename Body>
    void prepare(http::response<Body>& msg) {
        // Replaces all fields of the message, so it must come before the date and keep-alive
        // fields are set.
        static_cast<http::fields&>(msg.base()) = std::move(res_.headers);
        msg.result(res_.status);
        msg.version(version_);
        msg.set(http::field::date, httpDate());
        msg.keep_alive(keepAlive_);
    }

    void send() {
        stream_.expires_after(server_.limits().write);
        // HEAD, 1xx, 204 and 304 responses end at the head; a body would be read as the start of
        // the next response.
        bool noBody = head_ || res_.status == 304 || res_.status == 204 ||
                      (res_.status >= 100 && res_.status < 200);
        if (res_.file) {
            uint64_t size = res_.file->size();
            if (noBody) {
                auto& msg = out_.emplace<http::response<http::empty_body>>();
                prepare(msg);
                if (res_.status != 304) msg.set(http::field::content_length, std::to_string(size));
                return write(msg);
            }
            auto& msg = out_.emplace<http::response<http::file_body>>();
            prepare(msg);
            msg.body() = std::move(*res_.file);
            msg.content_length(size);
            // A large file may need longer than the normal write limit; this deadline covers the
            // whole transfer.
            stream_.expires_after(std::chrono::minutes(10));
            return write(msg);
        }
        if (noBody) {
            auto& msg = out_.emplace<http::response<http::empty_body>>();
            prepare(msg);
            // The body is not sent here but still gives HEAD its length: 120 bytes in res_.body
            // yield Content-Length 120.
            if (res_.status != 304 && res_.status != 204 && res_.status >= 200)
                msg.set(http::field::content_length, std::to_string(res_.body.size()));
            return write(msg);
        }
        auto& msg = out_.emplace<http::response<http::string_body>>();
        prepare(msg);
        msg.body() = std::move(res_.body);
        msg.content_length(msg.body().size());
        write(msg);
    }

    template <typename Message>
    void write(Message& msg) {
        // msg must stay in out_ until this handler runs, as the write only refers to it.
        http::async_write(stream_, msg, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->out_.template emplace<std::monostate>();
            if (ec) return self->close();
            if (!self->keepAlive_) return self->finish();
            self->readHead(false);
        });
    }

    // Ends a connection after its last response; when the client may still be sending (a refused
    // body), read and drop it for a moment so the answer is not lost to a reset.
    void finish() {
        beast::error_code ec;
        // Closing the sending side first lets the client see the end of the response while its own
        // bytes are still read.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (!drainAfter_) return close();
        stream_.expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain() {
        stream_.async_read_some(net::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    // Bounds the drain beside the 2 second deadline: 512 reads of
                                    // up to 8192 bytes are at most 4 MiB.
                                    if (ec || ++self->drained_ > 512) return self->close();
                                    self->drain();
                                });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    Server& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string remote_;
    Request req_;
    Response res_;
    // Owns the message being written; the write needs the concrete body type, so each kind has its
    // own alternative.
    std::variant<std::monostate, http::response<http::string_body>, http::response<http::file_body>,
                 http::response<http::empty_body>>
        out_;
    bool keepAlive_ = true;
    bool head_ = false;
    bool drainAfter_ = false;
    unsigned version_ = 11;
    int drained_ = 0;
    std::array<char, 8192> scratch_{};
};

std::string endpointText(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
}

}  // namespace

Server::Server(const Router& router, unsigned ioThreads, Limits limits)
    : router_(router), limits_(limits), blocking_(4), long_(16), service_(1) {
    if (ioThreads == 0) ioThreads = 1;
    for (unsigned i = 0; i < ioThreads; ++i) loops_.push_back(std::make_unique<net::io_context>(1));
}

Server::~Server() = default;

Result<void> Server::Listen(const std::string& host, uint16_t port) {
    std::string addr = endpointText(host, port);
    auto failWith = [&](std::string_view op, const boost::system::error_code& ec) {
        return fail("listen tcp " + addr + ": " + std::string(op) + ": " + ErrnoText(ec.value()));
    };
    std::string h = host;
    // Brackets mark an IPv6 host: "[::]" becomes "::", while a colon without them is refused
    // because it cannot be told from the one before the port.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    else if (h.find(':') != std::string::npos)
        return fail("listen tcp " + addr + ": address " + addr + ": too many colons in address");
    std::vector<tcp::endpoint> candidates;
    bool wildcard = h.empty() || h == "0.0.0.0" || h == "::";
    boost::system::error_code ec;
    if (wildcard) {
        // IPv6 goes first because one such socket can serve both families; IPv4 is the fallback on
        // hosts without IPv6.
        candidates.emplace_back(net::ip::address_v6::any(), port);
        candidates.emplace_back(net::ip::address_v4::any(), port);
    } else {
        auto ip = net::ip::make_address(h, ec);
        if (!ec) {
            candidates.emplace_back(ip, port);
        } else {
            tcp::resolver resolver(*loops_[0]);
            auto results = resolver.resolve(h, std::to_string(port), ec);
            if (ec) return fail("listen tcp " + addr + ": lookup " + h + ": " + ec.message());
            for (auto& r : results) candidates.push_back(r.endpoint());
        }
    }
    boost::system::error_code last;
    std::string lastOp = "socket";
    for (auto& ep : candidates) {
        auto acceptor = std::make_unique<tcp::acceptor>(*loops_[0]);
        if (acceptor->open(ep.protocol(), ec); ec) {
            last = ec;
            lastOp = "socket";
            continue;
        }
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (ep.address().is_v6() && wildcard) acceptor->set_option(net::ip::v6_only(false), ec);
        if (acceptor->bind(ep, ec); ec) {
            last = ec;
            lastOp = "bind";
            // Stops at a taken port, so that the IPv4 candidate neither hides this error nor
            // quietly succeeds beside another program's IPv6 listener.
            if (ec == net::error::address_in_use) break;
            continue;
        }
        if (acceptor->listen(net::socket_base::max_listen_connections, ec); ec) {
            last = ec;
            lastOp = "listen";
            continue;
        }
        acceptor_ = std::move(acceptor);
        return {};
    }
    return failWith(lastOp, last);
}

// May be called from another thread; each RunLoop then returns and Run joins its threads. Handlers
// still queued are not run.
void Server::Stop() {
    for (auto& loop : loops_) loop->stop();
}

// Asks the socket itself, so a Listen on port 0 yields the port the system chose.
uint16_t Server::Port() const { return acceptor_ ? acceptor_->local_endpoint().port() : 0; }

void Server::Run() {
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    // Without a guard, a loop with no connection yet would run out of work and its thread would
    // end.
    for (auto& loop : loops_) guards.push_back(net::make_work_guard(*loop));
    // Each connection starts on its own loop, which owns it from here on.
    KeepAccepting(
        *acceptor_, loops_,
        [this](tcp::socket socket) {
            auto conn = std::make_shared<Connection>(std::move(socket), *this);
            net::post(conn->executor(), [conn] { conn->Start(); });
        },
        "connection");
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread runs loop 0, which also does the accepting, so Run
    // blocks until Stop.
    for (size_t i = 1; i < loops_.size(); ++i)
        threads.emplace_back([&loop = *loops_[i]] { RunLoop(loop, "connection"); });
    RunLoop(*loops_[0], "connection");
    for (auto& t : threads) t.join();
}

}  // namespace central::server
