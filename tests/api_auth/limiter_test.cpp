// The token helpers and the wrong-token limiter, on their own (time passed in).
#include <gtest/gtest.h>

#include "api/internal/auth/token.hpp"

namespace central::auth {
namespace {

using namespace std::chrono_literals;

// Checks the token helpers and the failure limiter by calling them directly, with no server
// running. The header cases run through a table that pairs a header with the token wanted, or with
// no token. The limiter tests pass in time points counted from one t0, so a window of a minute is
// checked without waiting. Both make a Limiter of their own, so counts do not carry over.
TEST(BearerToken, Credentials) {
    struct Case {
        std::string header;
        std::optional<std::string> want;
    };
    for (const Case& c : std::vector<Case>{{"Bearer abc", "abc"},
                                           {"bearer abc", "abc"},
                                           {"BEARER   abc \t", "abc"},
                                           {"Bearer ", std::nullopt},
                                           {"Bearer", std::nullopt},
                                           {"Basic YWJj", std::nullopt},
                                           {"Bearerabc", std::nullopt},
                                           {"", std::nullopt}}) {
        auto got = BearerToken(c.header);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want)
            << c.header;
    }
}

TEST(NewToken, ThirtyTwoRandomBytesInBase64url) {
    auto a = NewToken(), b = NewToken();
    ASSERT_TRUE(a && b);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with no "=" padding.
    EXPECT_EQ(a->size(), 43u);
    EXPECT_EQ(
        a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(Limiter, BlocksForTheRestOfTheWindowOnly) {
    Limiter l;
    auto t0 = Limiter::Clock::now();
    // Fail returns the count including the new failure. Ten failures, at 0 s to 9 s, do not block
    // yet; the eleventh does.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(l.Fail("10.0.0.1", t0 + (i - 1) * 1s), i);
    EXPECT_FALSE(l.Blocked("10.0.0.1", t0 + 11s));
    EXPECT_EQ(l.Fail("10.0.0.1", t0 + 11s), 11);
    EXPECT_TRUE(l.Blocked("10.0.0.1", t0 + 59s));
    EXPECT_FALSE(l.Blocked("10.0.0.2", t0 + 59s));
    // The window opened with the first failure; after it the address starts afresh.
    EXPECT_FALSE(l.Blocked("10.0.0.1", t0 + 60s));
    EXPECT_EQ(l.Fail("10.0.0.1", t0 + 61s), 1);
}

TEST(Limiter, ManyAddressesDoNotFreeABlockedOne) {
    Limiter l;
    auto t0 = Limiter::Clock::now();
    for (int i = 0; i < 11; ++i) l.Fail("192.168.1.66", t0);
    // A flood of single failures from other addresses overwrites slots with fewer failures first.
    for (int i = 0; i < 100000; ++i)
        l.Fail("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                   std::to_string(i % 256),
               t0 + 1s);
    EXPECT_TRUE(l.Blocked("192.168.1.66", t0 + 2s));
}

}  // namespace
}  // namespace central::auth
