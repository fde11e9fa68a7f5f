// The server's libraries in-process: the JSON nesting bound at its edge, and a parser
// exception that no buffer bound prevents.
#include <gtest/gtest.h>

#include <thread>

#include "api/internal/base/json_read.hpp"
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
        {"[1] " + arrays(20000), true},                    // only the first value is read
        {"\"x\"" + arrays(20000), true},
    };
    for (auto& c : cases) {
        auto parsed = central::json::ParseFirst(c.text);
        EXPECT_EQ(parsed.has_value(), c.within) << c.text.substr(0, 30);
        if (!c.within && !parsed) {
            EXPECT_EQ(parsed.error().message(), "exceeded max depth");
        }
    }
    // Deep values are checked but not kept: members after them still bind, and a copy of
    // the tree (as a growing object makes of its members) stays shallow.
    auto kept =
        central::json::ParseFirst("{\"x\":" + arrays(9999) + ",\"y\":[[1]],\"z\":\"last\"}");
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["z"], "last");
    EXPECT_EQ((*kept)["y"].dump(), "[[1]]");
    nlohmann::ordered_json copy = *kept;
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_FALSE(central::config::FromJSON("{\"x\":" + arrays(10000) + ",\"y\":1}"));
    auto decoded =
        central::config::FromJSON("{\"x\":" + arrays(9999) + ",\"cloud\":{\"domain\":\"d\"}}");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Zirer.Domain, "d");
}

TEST(HostileHTTP, ParserExceptionsCostOnlyTheirConnection) {
    // With a head limit above what a header field can hold, the parser itself throws on
    // a 64 KiB trailer field; the connection answers 431 and the server carries on.
    srv::Router router;
    router.Fallback(srv::Dispatch::Inline,
                    [](const srv::Request&, srv::Response& res) { srv::WriteJSON(res, "{}\n"); });
    srv::Limits limits;
    limits.maxHeader = 1 << 20;
    srv::Server server(router, 1, limits);
    ASSERT_TRUE(server.Listen("127.0.0.1", 0));
    std::thread runner([&] { server.Run(); });
    std::string trailer = "X-T: " + std::string(70000, 't') + "\r\n\r\n";
    auto refused = apitest::Request(server.Port(), "PUT", "/", "0\r\n" + trailer,
                                    {"Transfer-Encoding: chunked"}, false);
    EXPECT_EQ(refused.status, 431);
    auto head =
        apitest::Request(server.Port(), "GET", "/", "", {"X-H: " + std::string(70000, 'h')});
    EXPECT_EQ(head.status, 431);
    EXPECT_EQ(apitest::Request(server.Port(), "GET", "/").status, 200);
    server.Stop();
    runner.join();
}
