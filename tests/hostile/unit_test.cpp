// The server's libraries in-process: the JSON nesting bound at its edge, and a parser
// exception that no buffer bound prevents.
#include <gtest/gtest.h>

#include <thread>

#include "api/internal/base/json.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/server/server.hpp"
#include "tests/api/harness.hpp"

namespace srv = central::server;

TEST(HostileJSON, NestingBound) {
    auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    struct Case {
        std::string text;
        bool within;
    } cases[] = {
        {arrays(10000), true},
        {arrays(10001), false},
        {"{\"a\":" + arrays(9999) + "}", true},
        {"{\"a\":" + arrays(10000) + "}", false},
        {"[\"[[[[\\\"[[[\"," + arrays(9998) + "]", true},  // brackets in strings do not count
        {"[1] " + arrays(20000), true},                     // only the first value is read
        {"\"x\"" + arrays(20000), true},
        {" \t\n" + std::string(20000, '{'), false},
        {"", true},
    };
    for (auto& c : cases) EXPECT_EQ(central::json::NestingWithin(c.text), c.within) << c.text.substr(0, 30);
    EXPECT_FALSE(central::config::FromJSON("{\"x\":" + arrays(10000) + ",\"y\":1}"));
    EXPECT_TRUE(central::config::FromJSON("{\"x\":" + arrays(9999) + ",\"y\":1}"));
}

TEST(HostileHTTP, ParserExceptionsCostOnlyTheirConnection) {
    // With a head limit above what a header field can hold, the parser itself throws on
    // a 64 KiB trailer field; the connection answers 431 and the server carries on.
    srv::Router router;
    router.Fallback(srv::Dispatch::Inline, [](const srv::Request&, srv::Response& res) { srv::WriteJSON(res, "{}\n"); });
    srv::Limits limits;
    limits.maxHeader = 1 << 20;
    srv::Server server(router, 1, limits);
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    std::thread runner([&] { server.Run(); });
    std::string trailer = "X-T: " + std::string(70000, 't') + "\r\n\r\n";
    auto refused = apitest::Request(server.Port(), "PUT", "/", "0\r\n" + trailer, {"Transfer-Encoding: chunked"}, false);
    EXPECT_EQ(refused.status, 431);
    auto head = apitest::Request(server.Port(), "GET", "/", "", {"X-H: " + std::string(70000, 'h')});
    EXPECT_EQ(head.status, 431);
    EXPECT_EQ(apitest::Request(server.Port(), "GET", "/").status, 200);
    server.Stop();
    runner.join();
}
