// The HTTP layer in-process with short limits: idle and slow clients are cut off, long
// handlers on the worker pools are not, bodies over the limit are refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "api/internal/server/server.hpp"
#include "harness.hpp"
#include "tests/support/loopback.hpp"

using namespace std::chrono_literals;
namespace srv = central::server;

namespace {

// Runs the server on a thread of the test process, so a test can set limits of one second and a
// body limit of 1000 bytes. The routes cover one handler of each kind: inline, long and blocking.
struct InProcess {
    srv::Router router;
    std::unique_ptr<srv::Server> server;
    std::thread runner;
    int port = 0;

    InProcess() {
        router.Add(srv::http::verb::get, "/fast", srv::Dispatch::Inline,
                   [](const srv::Request&, srv::Response& res) { srv::WriteJSON(res, "{}\n"); });
        router.Add(srv::http::verb::get, "/long", srv::Dispatch::Long,
                   [](const srv::Request&, srv::Response& res) {
                       // 2.5 seconds is longer than each of the one-second limits below, so an
                       // answer from this route shows that they do not run while a handler works.
                       std::this_thread::sleep_for(2500ms);
                       srv::WriteJSON(res, "{\"done\":true}\n");
                   });
        router.Add(srv::http::verb::put, "/echo", srv::Dispatch::Blocking,
                   [](const srv::Request& req, srv::Response& res) {
                       // The answer is the size of the body as the handler received it, so "1000"
                       // means that all 1000 bytes got through.
                       res.body = std::to_string(req.msg.body().size());
                   });
        router.Fallback(srv::Dispatch::Inline, [](const srv::Request&, srv::Response& res) {
            srv::Error(res, "nope", 404);
        });
        srv::Limits limits;
        limits.maxBody = 1000;
        limits.idle = 1s;
        limits.read = 1s;
        limits.write = 1s;
        server = std::make_unique<srv::Server>(router, 2, limits);
        // Port 0 lets the system choose; the real number is known only after Listen and is read
        // back on success or failure alike.
        auto st = server->Listen("127.0.0.1", 0);
        EXPECT_TRUE(st) << st.error().message();
        port = server->Port();
        runner = std::thread([this] { server->Run(); });
    }
    ~InProcess() {
        // Stop has to come before the join, because the thread is inside Run until the server is
        // told to end.
        server->Stop();
        runner.join();
    }
};

int connectTo(int port) {
    int fd = ostra::test::connectLoopback(port);
    EXPECT_GE(fd, 0);
    // Five seconds is more than the three seconds the tests allow, so a server that fails to hang
    // up shows as a failed expectation and not as an endless read.
    ostra::test::setReceiveTimeout(fd, 5s);
    return fd;
}

// closedWithin reports whether the server hangs up on fd within the limit.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    auto start = std::chrono::steady_clock::now();
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // End of stream and errors such as a reset count as a hang-up. A receive time-out or an
        // interrupted call returns false, and data that arrives is read past.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n < 0) return false;
    }
    return std::chrono::steady_clock::now() - start < limit;
}

}  // namespace

TEST(Limits, SilentClientIsClosed) {
    InProcess s;
    int fd = connectTo(s.port);
    // The idle limit is one second; three leave room for a slow machine.
    EXPECT_TRUE(closedWithin(fd, 3s));
    ::close(fd);
}

TEST(Limits, SlowHeadIsClosed) {
    InProcess s;
    int fd = connectTo(s.port);
    // The head has no closing blank line, and the loop only makes the last header value longer.
    std::string head = "GET /fast HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // Forty rounds of 100 ms are four seconds, past the three-second bound checked below. Each gap
    // is far shorter than a second, so a limit that started again with each byte would never fire.
    for (int i = 0; i < 40 && !closed;
         ++i) {  // a byte every 100 ms never finishes the head in time
        if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) closed = true;
        char c;
        // Zero means the server has closed. With nothing to read the call returns -1 at once and
        // the loop goes on. This check is needed because a send can still succeed just after the
        // other side has closed.
        if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) closed = true;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::close(fd);
}

TEST(Limits, IdleKeepAliveIsClosed) {
    InProcess s;
    int fd = connectTo(s.port);
    // HTTP/1.1 without "Connection: close" keeps the connection open, so the later hang-up comes
    // from the idle limit.
    std::string req = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    char buf[4096];
    // One read shows that an answer came; closedWithin reads past anything left of it.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    EXPECT_TRUE(closedWithin(fd, 3s));
    ::close(fd);
}

TEST(Limits, LongHandlerOutlivesTheTimeouts) {
    InProcess s;
    auto r = apitest::Request(s.port, "GET", "/long");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"done\":true}\n");
    // Meanwhile other requests are answered at once.
    std::thread slow([&] { apitest::Request(s.port, "GET", "/long"); });
    // The pause lets the slow request reach its handler. If /fast had to wait behind it, about 2.4
    // of the 2.5 seconds would remain, more than the two seconds allowed.
    std::this_thread::sleep_for(100ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(apitest::Request(s.port, "GET", "/fast").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);  // the long one takes 2.5 s
    slow.join();
}

TEST(Limits, BodyLimit) {
    InProcess s;
    // The limit is inclusive: 1000 bytes are served and 1001 are refused.
    EXPECT_EQ(apitest::Request(s.port, "PUT", "/echo", std::string(1000, 'a')).body, "1000");
    auto big = apitest::Request(s.port, "PUT", "/echo", std::string(1001, 'a'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "Request body too large\n");
    // Chunked bodies are counted as they arrive.
    std::string chunk(600, 'b');
    // 258 in hexadecimal is 600. Each chunk alone is under the limit and together they make 1200,
    // so the refusal depends on the running total; no Content-Length is sent that could give it
    // away earlier.
    std::string body = "258\r\n" + chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n";
    auto chunked =
        apitest::Request(s.port, "PUT", "/echo", body, {"Transfer-Encoding: chunked"}, false);
    EXPECT_EQ(chunked.status, 413);
    // A client waiting for "100 Continue" gets it and is then served.
    auto expect = apitest::Request(s.port, "PUT", "/echo", "0123456789", {"Expect: 100-continue"});
    // Request reads both answers as one stream and parseReply splits at the first blank line. The
    // interim 100 becomes the status, and the whole 200 answer lands in the body, ending in "10"
    // for the ten bytes sent.
    EXPECT_EQ(expect.status, 100);
    EXPECT_TRUE(expect.body.starts_with("HTTP/1.1 200 OK\r\n")) << expect.body;
    EXPECT_TRUE(expect.body.ends_with("\r\n\r\n10")) << expect.body;
}
