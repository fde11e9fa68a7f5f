/*
 * Serves a fixed set of boot files over HTTP from one or more single-threaded loops. Listener
 * accepts sockets and posts each Connection to its own loop, so one thread touches a connection's
 * state and no lock is needed. A request runs through readHead, feed, onHead, sendHead, pump and
 * done, which returns to readHead while the connection is kept alive. start clears body_, so it
 * must run before body_ is set and before sendHead. Pending handlers hold a shared_ptr to the
 * connection; close aborts them so that it can be freed.
 */
#include "api/internal/boot/listener.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <ctime>
#include <optional>

#include "api/internal/base/log.hpp"
#include "api/internal/server/loop.hpp"
#include "internal/base/file.hpp"

namespace central::boot {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A connection hands its loop back after this much, so one fast client cannot starve
// the others sharing the thread.
constexpr size_t kSliceBytes = 8 << 20;

// first is a byte offset into the file and length a count, so the last byte is first + length - 1.
struct Span {
    uint64_t first = 0, length = 0;
};

// These lead to 200, 206 and 416. parseRange writes its Span for Part alone, so onHead can preset
// the whole file.
enum class RangeKind { Whole, Part, Unsatisfiable };

// Reads one "bytes=" range. Anything it cannot honour exactly (several ranges, another unit, bad
// syntax) is ignored and the whole file is sent, as RFC 9110 allows; a range that starts past the
// end cannot be satisfied.
RangeKind parseRange(std::string_view v, uint64_t size, Span& out) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    v = trim(v);
    if (!v.starts_with("bytes=")) return RangeKind::Whole;
    v = trim(v.substr(6));
    if (v.find(',') != std::string_view::npos) return RangeKind::Whole;
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return RangeKind::Whole;
    auto number = [](std::string_view s, uint64_t& n) {
        // Nineteen digits always fit in 64 bits, so an accepted number cannot overflow. For
        // unsigned values from_chars takes no sign, and the end check turns down trailing text
        // such as "12x".
        if (s.empty() || s.size() > 19) return false;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        return ec == std::errc{} && end == s.data() + s.size();
    };
    std::string_view a = trim(v.substr(0, dash)), b = trim(v.substr(dash + 1));
    uint64_t first = 0, last = 0;
    // Suffix form, counted from the end: with size 1000, "bytes=-200" gives first 800 and length
    // 200, and "bytes=-5000" is cut to all 1000 bytes from 0.
    if (a.empty()) {
        if (!number(b, last)) return RangeKind::Whole;
        if (last == 0 || size == 0) return RangeKind::Unsatisfiable;
        out.length = std::min(last, size);
        out.first = size - out.length;
        return RangeKind::Part;
    }
    if (!number(a, first)) return RangeKind::Whole;
    if (b.empty())
        last = size ? size - 1 : 0;
    else if (!number(b, last) || last < first)
        return RangeKind::Whole;
    // Also catches an empty file, so size - 1 below cannot wrap. With size 1000, "bytes=900-" and
    // "bytes=900-2000" both end at 999, length 100, while "bytes=1000-" stops here.
    if (first >= size) return RangeKind::Unsatisfiable;
    last = std::min(last, size - 1);
    out.first = first;
    out.length = last - first + 1;
    return RangeKind::Part;
}

// The request target's path: the origin form of an absolute target, no query.
std::string_view pathOf(std::string_view target) {
    if (target.starts_with("http://") || target.starts_with("https://")) {
        // Searching from behind the "//" finds the slash after the host, not those of the scheme.
        // A target with a host but no path becomes "/".
        auto slash = target.find('/', target.find("//") + 2);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return target.substr(0, target.find('?'));
}

// An IPv4 client of an IPv6 socket appears as a mapped address; unwrapping it gives the log the
// plain dotted form.
std::string peerText(const tcp::endpoint& peer) {
    auto addr = peer.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
    return addr.to_string();
}

// Must already be held by a shared_ptr when Start runs, because arm calls shared_from_this. It
// refers to the Listener without owning it, so the Listener has to outlive it.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const Listener& listener)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          listener_(listener),
          buffer_(listener.limits().maxHeader) {}

    void Start() {
        boost::system::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        // sendHead and pump use the raw descriptor and rely on EAGAIN when the socket is full; a
        // blocking socket would stall every connection on the loop.
        socket_.native_non_blocking(true, ec);
        auto peer = socket_.remote_endpoint(ec);
        if (!ec) remote_ = peerText(peer);
        readHead(listener_.limits().read);
    }

    net::any_io_executor executor() { return socket_.get_executor(); }

private:
    // (Re)starts the one deadline of the connection: when it passes, the connection is closed.
    void arm(std::chrono::steady_clock::duration d) {
        window_ = d;
        progress_ = std::chrono::steady_clock::now();
        // A new expiry cancels the pending wait, whose handler then gets an error and returns, so
        // a single deadline counts.
        timer_.expires_after(d);
        timer_.async_wait(
            [self = shared_from_this()](boost::system::error_code ec) { self->onDeadline(ec); });
    }

    // Moves the deadline on without touching the timer: sending a file calls it for every chunk,
    // far more often than a timer should be re-armed.
    void progressed() { progress_ = std::chrono::steady_clock::now(); }

    void onDeadline(boost::system::error_code ec) {
        if (ec) return;
        // progress_ may have moved since the timer was set. With a 30 s window and the last chunk
        // sent at 20 s, the timer fires at 30 s, finds the deadline at 50 s and waits again.
        auto due = progress_ + window_;
        if (due <= std::chrono::steady_clock::now()) return close();
        timer_.expires_at(due);
        timer_.async_wait(
            [self = shared_from_this()](boost::system::error_code ec) { self->onDeadline(ec); });
    }

    void readHead(std::chrono::steady_clock::duration wait) {
        // A parser reads a single message, so each request gets a new one. buffer_ stays, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(listener_.limits().maxHeader));
        parser_->eager(false);
        // The caller's wait, the idle limit after an answer, applies only while nothing has
        // arrived; leftover bytes mean a request has begun.
        arm(buffer_.size() > 0 ? listener_.limits().read : wait);
        feed();
    }

    // Parses what has arrived and reads more until the head is complete. Parser exceptions (a field
    // too large to store) become this connection's bad request.
    void feed() {
        if (!parser_) return close();
        beast::error_code ec;
        while (!parser_->is_header_done()) {
            size_t used = server::PutBuffered(*parser_, buffer_, ec);
            if (ec && ec != http::error::need_more)
                return refuse(ec == http::error::header_limit ? 431 : 400);
            if (used > 0 && !ec) continue;
            // Bounded by what buffer_ may still hold, since prepare throws beyond max_size. A head
            // that fills the buffer without ending gets 431.
            size_t room = std::min<size_t>(buffer_.max_size() - buffer_.size(), 65536);
            if (room == 0) return refuse(431);
            socket_.async_read_some(
                buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, size_t n) {
                    self->buffer_.commit(n);
                    if (ec) return self->close();
                    self->feed();  // the head's deadline covers it whole: no dribbling past it
                });
            return;
        }
        onHead();
    }

    // Answers the request whose head is in.
    void onHead() {
        if (!parser_) return close();
        auto& head = parser_->get();
        // Nothing here takes a body; one announced is refused rather than read.
        if (!parser_->is_done()) return refuse(413);
        keepAlive_ = head.keep_alive();
        version10_ = head.version() < 11;
        auto method = head.method();
        if (method != http::verb::get && method != http::verb::head) {
            start(405, "text/plain; charset=utf-8", "Allow: GET, HEAD\r\n");
            body_ = "405 method not allowed\n";
            return sendHead();
        }
        headOnly_ = method == http::verb::head;
        std::string_view path = pathOf(head.target());
        std::string rel = FileFor(path);
        if (rel.empty()) return notFound();
        std::string file = listener_.root() + "/" + rel;
        ostra::base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        // Size and time come from the opened descriptor, so they belong to the file being sent
        // even if the path is replaced meanwhile. A directory can be opened read-only too, hence
        // the S_ISREG test.
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            log::Print("Boot file " + std::string(path) + " asked for by " + remote_ +
                       " is not there (" + file + ")");
            return notFound();
        }
        // Set only once the file is accepted: sendHead takes an open fd_ to mean that the length
        // is fileLength_, not that of body_.
        fd_ = std::move(fd);
        uint64_t size = static_cast<uint64_t>(st.st_size);
        std::string modified = server::HTTPDate(st.st_mtime);
        std::string common = "Last-Modified: " + modified + "\r\nAccept-Ranges: bytes\r\n";
        const char* type =
            rel == "boot.ipxe" ? "text/plain; charset=utf-8" : "application/octet-stream";

        Span span{0, size};
        RangeKind kind = RangeKind::Whole;
        auto range = head.find(http::field::range);
        if (range != head.end()) {
            auto ifRange = head.find(http::field::if_range);
            // If-Range has to equal our Last-Modified text exactly; otherwise the whole file is
            // sent, so that a resumed download does not mix two versions. With a Range header,
            // If-Modified-Since is not looked at.
            if (ifRange == head.end() || ifRange->value() == modified)
                kind = parseRange(range->value(), size, span);
        } else if (auto ims = head.find(http::field::if_modified_since); ims != head.end()) {
            time_t since = 0;
            if (server::ParseHTTPDate(ims->value(), since) && st.st_mtime <= since) {
                start(304, nullptr, common);
                closeFile();
                return sendHead();
            }
        }
        if (kind == RangeKind::Unsatisfiable) {
            start(416, "text/plain; charset=utf-8",
                  common + "Content-Range: bytes */" + std::to_string(size) + "\r\n");
            body_ = "416 range not satisfiable\n";
            // Closed before sendHead, which would otherwise announce fileLength_ instead of the
            // length of body_.
            closeFile();
            return sendHead();
        }
        if (kind == RangeKind::Part) {
            // The end is inclusive: first 800 and length 200 of 1000 bytes read "bytes
            // 800-999/1000".
            common += "Content-Range: bytes " + std::to_string(span.first) + "-" +
                      std::to_string(span.first + span.length - 1) + "/" + std::to_string(size) +
                      "\r\n";
        }
        start(kind == RangeKind::Part ? 206 : 200, type, common, span.length);
        offset_ = static_cast<off_t>(span.first);
        // HEAD announces the same length as GET but leaves pump nothing to send.
        remaining_ = headOnly_ ? 0 : span.length;
        if (rel == "boot.ipxe" && !headOnly_) log::Print("Sent boot.ipxe to " + remote_);
        sendHead();
    }

    void notFound() {
        start(404, "text/plain; charset=utf-8", "");
        body_ = "404 page not found\n";
        sendHead();
    }

    // Answers a request that cannot be read and hangs up.
    void refuse(unsigned status) {
        // After a broken head or an unread body the start of the next request is unknown, so the
        // connection cannot be reused. The other two flags may still hold an earlier request's
        // values.
        keepAlive_ = false;
        headOnly_ = false;
        version10_ = false;
        start(status, "text/plain; charset=utf-8", "");
        body_ = std::to_string(status) + " " +
                std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\n";
        sendHead();
    }

    // Builds the status line and headers; bodyLength is the file part to follow, or (when no file
    // is open) the length of body_, filled in by sendHead.
    void start(unsigned status, const char* type, const std::string& extra,
               uint64_t fileLength = 0) {
        head_ = "HTTP/1.1 " + std::to_string(status) + " " +
                std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
        head_ += "Date: " + server::HTTPDate(std::time(nullptr)) + "\r\n";
        if (type) head_ += std::string("Content-Type: ") + type + "\r\n";
        head_ += extra;
        status_ = status;
        fileLength_ = fileLength;
        body_.clear();
    }

    void sendHead() {
        // A 304 carries no body, and a length of 0 would misstate the file's size.
        if (status_ != 304) {
            uint64_t length = fd_ ? fileLength_ : body_.size();
            head_ += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        // HTTP/1.1 stays open by default and HTTP/1.0 closes, so keep-alive is spelled out for the
        // older version only.
        if (!keepAlive_)
            head_ += "Connection: close\r\n";
        else if (version10_)
            head_ += "Connection: keep-alive\r\n";
        head_ += "\r\n";
        if (!headOnly_) head_ += body_;
        // Destroys the request: views into its fields, such as onHead's path, are dead from here
        // on.
        parser_.reset();
        arm(listener_.limits().write);
        // The head usually fits the socket at once; MSG_MORE lets the file's first bytes share its
        // packet.
        int flags = MSG_NOSIGNAL | (remaining_ > 0 ? MSG_MORE : 0);
        // A short or blocked send is no failure: async_write sends the rest straight from head_,
        // which must stay unchanged until then. MSG_NOSIGNAL turns a vanished peer into EPIPE
        // instead of a SIGPIPE.
        ssize_t n = ::send(socket_.native_handle(), head_.data(), head_.size(), flags);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return close();
        size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
        if (sent == head_.size()) return pump();
        net::async_write(socket_, net::buffer(head_.data() + sent, head_.size() - sent),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec) return self->close();
                             self->pump();
                         });
    }

    // Sends the file part with sendfile, waiting whenever the socket is full.
    void pump() {
        size_t slice = 0;
        while (remaining_ > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, kSliceBytes));
            // sendfile advances offset_ itself, so only remaining_ is counted here. If the socket
            // never fills, 20 MiB can go out as 8, 8 and 4 MiB, with a return to the loop in
            // between.
            ssize_t n = ::sendfile(socket_.native_handle(), fd_.get(), &offset_, want);
            if (n > 0) {
                remaining_ -= static_cast<uint64_t>(n);
                slice += static_cast<size_t>(n);
                progressed();
                if (slice >= kSliceBytes && remaining_ > 0) {
                    net::post(socket_.get_executor(),
                              [self = shared_from_this()] { self->pump(); });
                    return;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                socket_.async_wait(tcp::socket::wait_write,
                                   [self = shared_from_this()](beast::error_code ec) {
                                       if (ec) return self->close();
                                       self->pump();
                                   });
                return;
            }
            // The file shrank under us, or the peer went away: the length sent is a lie now.
            return close();
        }
        done();
    }

    void closeFile() { fd_ = ostra::base::Fd(); }

    void done() {
        closeFile();
        if (!keepAlive_) {
            boost::system::error_code ec;
            socket_.shutdown(tcp::socket::shutdown_send, ec);
            return close();
        }
        readHead(listener_.limits().idle);
    }

    // Handlers aborted here may call close again, so it has to work on a closed socket; ec absorbs
    // the socket errors.
    void close() {
        boost::system::error_code ec;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        closeFile();
    }

    tcp::socket socket_;
    net::steady_timer timer_;
    // The deadline is progress_ + window_; the timer itself may be set to an earlier moment.
    std::chrono::steady_clock::time_point progress_;
    std::chrono::steady_clock::duration window_{};
    const Listener& listener_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::string remote_;
    std::string head_, body_;
    unsigned status_ = 200;
    uint64_t fileLength_ = 0;
    // File bytes still to send. pump brings it to 0 before the next request, so answers without a
    // file need not set it.
    uint64_t remaining_ = 0;
    off_t offset_ = 0;
    ostra::base::Fd fd_;
    bool keepAlive_ = true;
    bool version10_ = false;
    bool headOnly_ = false;
};

}  // namespace

std::string FileFor(std::string_view path) {
    static constexpr std::string_view kFiles[] = {
        "/boot.ipxe",     "/amd64/vmlinuz",      "/amd64/initramfs.xz",
        "/arm64/vmlinuz", "/arm64/initramfs.xz",
    };
    // Compared exactly, without decoding or normalising, so "/amd64/../boot.ipxe" matches nothing
    // and the name joined to the root is one of these constants.
    for (auto f : kFiles)
        if (path == f) return std::string(f.substr(1));
    return {};
}

Listener::Listener(std::string root, unsigned ioThreads, server::Limits limits)
    : root_(std::move(root)), limits_(limits) {
    // Listen puts the acceptor on loops_[0], so there must be at least one loop.
    if (ioThreads == 0) ioThreads = 1;
    for (unsigned i = 0; i < ioThreads; ++i) loops_.push_back(std::make_unique<net::io_context>(1));
}

// The threads must be joined before the members go: destroying a joinable std::thread terminates
// the process.
Listener::~Listener() { Stop(); }

Result<void> Listener::Listen(const std::string& host, uint16_t port) {
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string addr = shown + ":" + std::to_string(port);
    boost::system::error_code ec;
    auto ip = net::ip::make_address(host, ec);
    if (ec) return fail("listen tcp " + addr + ": not an IP address");
    tcp::endpoint ep(ip, port);
    auto acceptor = std::make_unique<tcp::acceptor>(*loops_[0]);
    auto failWith = [&](std::string_view op) {
        return fail("listen tcp " + addr + ": " + std::string(op) + ": " + ErrnoText(ec.value()));
    };
    if (acceptor->open(ep.protocol(), ec); ec) return failWith("socket");
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor->bind(ep, ec); ec) return failWith("bind");
    if (acceptor->listen(net::socket_base::max_listen_connections, ec); ec)
        return failWith("listen");
    // Kept only after every step succeeded; on failure the local acceptor closes its socket and
    // acceptor_ stays as it was.
    acceptor_ = std::move(acceptor);
    return {};
}

void Listener::Start() {
    // Does nothing before a successful Listen or while the threads exist.
    if (!acceptor_ || !threads_.empty()) return;
    // Each connection starts on its own loop, which owns it from here on.
    server::KeepAccepting(
        *acceptor_, loops_,
        [this](tcp::socket socket) {
            auto conn = std::make_shared<Connection>(std::move(socket), *this);
            net::post(conn->executor(), [conn] { conn->Start(); });
        },
        "boot connection");
    for (auto& loop : loops_) {
        threads_.emplace_back([&loop = *loop] {
            // An io_context without work stops running; the guard keeps a loop alive while it has
            // no connections.
            auto guard = net::make_work_guard(loop);
            server::RunLoop(loop, "boot connection");
        });
    }
}

// The loops stop first, since join waits for them; unfinished answers are abandoned. A repeated
// call finds no threads. Calling it from a loop's thread would make that thread join itself.
void Listener::Stop() {
    for (auto& loop : loops_) loop->stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

// Asks the socket, so it gives the port the system picked when Listen was given 0.
uint16_t Listener::Port() const {
    boost::system::error_code ec;
    return acceptor_ ? acceptor_->local_endpoint(ec).port() : 0;
}

}  // namespace central::boot
