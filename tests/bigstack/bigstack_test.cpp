// The big-stack helper: work runs on a stack far deeper than the caller's, its exceptions come
// back, and a stack that cannot be made is reported without running the work anywhere else.

#include "internal/bigstack/bigstack.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostra::bigstack {
namespace {

// Recursion with a frame the optimiser cannot drop: about 64 MiB at this depth.
int deep(int n) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(n);
    return n == 0 ? frame[0] : deep(n - 1) + (frame[0] & 1);
}

TEST(BigStack, RunsDeepWorkAndPassesExceptionsBack) {
    int result = -1;
    ASSERT_TRUE(bigstack::Run([&] { result = deep(64 * 1024); }));
    EXPECT_EQ(result, 32 * 1024);
    EXPECT_THROW((void)bigstack::Run([] { throw std::runtime_error("from the big stack"); }),
                 std::runtime_error);
}

TEST(BigStack, NoStackIsReportedAndTheWorkNeverRuns) {
    bool ran = false;
    EXPECT_FALSE(bigstack::Run([&] { ran = true; }, size_t{1} << 62));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ostra::bigstack
