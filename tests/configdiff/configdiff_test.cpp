// Machine configurations compared: the redaction and the unified diff.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/ostra/cluster/configdiff.hpp"

namespace ostra::cmd::cluster {
namespace {

// The redaction marks with their digests dropped: "<redacted>".
std::string withoutDigests(std::string text) {
    // The search restarts at the beginning after each replacement. It still ends, because the
    // shorter "<redacted>" no longer matches the searched prefix.
    for (size_t at; (at = text.find("<redacted sha256:")) != std::string::npos;) {
        size_t close = text.find('>', at);
        EXPECT_EQ(close - at, 33u) << text;  // "<redacted sha256:" and 16 hex digits
        // The +1 takes the closing '>' along, since close is its index and not the position after
        // it.
        text.replace(at, close - at + 1, "<redacted>");
    }
    return text;
}

// Each case pins what must survive around a hidden value: indentation, trailing comments, list
// dashes and neighbouring keys. The digests are stripped first, so the table need not spell out a
// hash per secret.
TEST(Redact, SecretsByKeyCommentsAndShapeKept) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"machine:\n    token: abc.def # joins the PKI\n",
         "machine:\n    token: <redacted> # joins the PKI\n"},
        {"    ca:\n        crt: LS0t\n        key: LS1t\n",
         "    ca:\n        crt: <redacted>\n        key: <redacted>\n"},
        {"    aescbcEncryptionSecret: x\n    secretboxEncryptionSecret: y\n    secret: z\n",
         "    aescbcEncryptionSecret: <redacted>\n    secretboxEncryptionSecret: <redacted>\n    secret: <redacted>\n"},
        // The cluster's id is a secret; an id elsewhere is not.
        {"cluster:\n    id: xyz=\nmachine:\n    id: xyz=\n",
         "cluster:\n    id: <redacted>\nmachine:\n    id: xyz=\n"},
        // Empty values hide nothing; other keys stay.
        {"    key: \"\"\n    endpoint: https://10.0.0.1:6443\n",
         "    key: \"\"\n    endpoint: https://10.0.0.1:6443\n"},
        // A block scalar is one value.
        {"    secret: |\n        line one\n        line two\n    next: 1\n",
         "    secret: <redacted>\n    next: 1\n"},
        {"    - key: in-a-list\n", "    - key: <redacted>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(withoutDigests(redactMachineConfig(c.in)), c.out);
    }
    // The digest is SHA-256's, so the same value shows the same, and a change shows.
    EXPECT_EQ(redactMachineConfig("token: jW8IQKoSCDbhlCNm5K59er5jawHVIechsTuLNZ2_0Z8= # c\n"),
              "token: <redacted sha256:74a46247dbd55001> # c\n");
    // Together with the fixed digest above, this makes a changed secret visible in a diff although
    // neither value is shown.
    EXPECT_NE(redactMachineConfig("token: a\n"), redactMachineConfig("token: b\n"));
}

// Applies a unified diff to before, checking every context and removed line on the way.
std::string applyDiff(const std::string& before, const std::string& diff) {
    // a holds the lines of before, and out collects the rebuilt target.
    std::vector<std::string> a, out;
    std::istringstream in(before);
    for (std::string line; std::getline(in, line);) a.push_back(line);
    std::istringstream d(diff);
    std::string line;
    std::getline(d, line);  // ---
    std::getline(d, line);  // +++
    // Index into a of the first line not yet copied, checked or dropped. It only moves forward, so
    // hunks must come in ascending order.
    size_t next = 0;
    while (std::getline(d, line)) {
        if (line.rfind("@@ -", 0) == 0) {
            // For "@@ -2,7 +2,7 @@" the text from offset 4 is "2,7 +2,7 @@", and stoul stops at
            // the comma with 2.
            size_t start = std::stoul(line.substr(4));
            size_t comma = line.find(',');
            // The first comma belongs to the old range, so this reads its length. It relies on the
            // length being written out even when it is 1, as in "+1,1".
            size_t count = std::stoul(line.substr(comma + 1));
            // Line numbers start at 1, so "-2,7" begins at index 1. With a length of 0 the number
            // names the line before the insertion, so "-0,0" gives index 0 without subtracting.
            size_t from = count ? start - 1 : start;
            EXPECT_GE(from, next) << "hunks overlap";
            while (next < from) out.push_back(a[next++]);
            continue;
        }
        char op = line[0];
        std::string text = line.substr(1);
        if (op == '+') {
            out.push_back(text);
        } else {
            // Context and removed lines both use up a line of before, so both are compared with
            // it. Added lines leave next alone.
            EXPECT_LT(next, a.size());
            if (next < a.size()) {
                EXPECT_EQ(a[next], text) << "line " << next + 1;
            }
            // A removed line is checked but not copied, which is what deletes it.
            if (op == ' ') out.push_back(text);
            ++next;
        }
    }
    while (next < a.size()) out.push_back(a[next++]);
    std::string joined;
    // Each line gets a newline back, so the result can equal the target only if the target ends in
    // one, as the texts built below do.
    for (const auto& l : out) joined += l + "\n";
    return joined;
}

TEST(UnifiedDiff, HunksReproduceTheTargetAndKeepThreeLinesOfContext) {
    EXPECT_EQ(unifiedDiff("a\nb\n", "a\nb\n", "x", "y"), "");
    EXPECT_EQ(
        unifiedDiff("1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n", "old", "new"),
        "--- old\n+++ new\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n");
    // An empty old file has no first line, so its range is written as 0,0.
    EXPECT_EQ(unifiedDiff("", "new\n", "old", "new"), "--- old\n+++ new\n@@ -0,0 +1,1 @@\n+new\n");
    // Random edits of random files: applying the diff gives the target.
    std::mt19937 rng(26);
    // The seed is fixed, so a failing round comes back on the next run.
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        int n = static_cast<int>(rng() % 40);
        // With only eight different texts among up to 39 lines, repeats are common, and the diff
        // has to cope with several possible matches.
        for (int i = 0; i < n; ++i) lines.push_back("l" + std::to_string(rng() % 8));
        std::vector<std::string> changed = lines;
        int edits = static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // An empty list has no valid index, and a remainder by zero is undefined, so it gets
            // position 0. Only the insertion below can use that.
            size_t at = changed.empty() ? 0 : rng() % changed.size();
            switch (rng() % 3) {
                case 0:
                    changed.insert(changed.begin() + static_cast<long>(at),
                                   "new" + std::to_string(e));
                    break;
                case 1:
                    if (!changed.empty()) changed.erase(changed.begin() + static_cast<long>(at));
                    break;
                default:
                    if (!changed.empty()) changed[at] = "mod" + std::to_string(e);
                    break;
            }
        }
        std::string a, b;
        for (const auto& l : lines) a += l + "\n";
        for (const auto& l : changed) b += l + "\n";
        std::string diff = unifiedDiff(a, b, "a", "b");
        // On a failure this prints both files and the diff, which is enough to replay the round by
        // hand.
        SCOPED_TRACE(a + "=>\n" + b + diff);
        // The round may draw no edits, or a later edit may undo an earlier one. Equal files must
        // then give no text at all, not even the two header lines.
        if (a == b) {
            EXPECT_EQ(diff, "");
        } else {
            EXPECT_EQ(applyDiff(a, diff), b);
        }
    }
}

}  // namespace
}  // namespace ostra::cmd::cluster
