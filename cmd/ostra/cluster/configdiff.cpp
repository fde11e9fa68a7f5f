/*
 * Hides the secrets in a machine configuration and writes the differences between two texts as a
 * unified diff. The redaction works line by line on the text, without a YAML parser, and puts a
 * short digest in place of each secret value, so equal secrets stay equal and changed ones still
 * differ. The diff builds a script of kept, deleted and added lines, then cuts it into hunks with
 * three lines of context. Callers redact both texts first and then compare them, since the diff
 * prints lines just as it gets them.
 */
#include "cmd/ostra/cluster/configdiff.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace ostra::cmd::cluster {
namespace {

// The lines are views into text, which must outlive them. A final newline adds no empty line:
// "a\nb\n" and "a\nb" both give two lines, so a missing last newline does not show as a
// difference.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

// Gives npos, not 0, for a line that is empty or all spaces; callers have to test for it.
size_t indentOf(std::string_view line) { return line.find_first_not_of(' '); }

std::string redacted(std::string_view value) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "<redacted sha256:";
    // Eight bytes of the digest make 16 hex digits: short to read, yet enough to tell two values
    // apart.
    for (size_t i = 0; i < 8; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out + ">";
}

// Matches whole key names, case included, at any depth. "id" is too common a name for that, so it
// counts only below the top-level key "cluster".
bool secretKey(std::string_view key, std::string_view topKey, size_t indent) {
    static constexpr std::string_view names[] = {"token",
                                                 "crt",
                                                 "key",
                                                 "secret",
                                                 "aescbcEncryptionSecret",
                                                 "secretboxEncryptionSecret",
                                                 "bootstrapToken"};
    if (std::find(std::begin(names), std::end(names), key) != std::end(names)) return true;
    // The cluster's identifier is as good as a secret for discovery.
    return key == "id" && topKey == "cluster" && indent > 0;
}

}  // namespace

std::string redactMachineConfig(std::string_view text) {
    std::vector<std::string_view> lines = splitLines(text);
    std::string out;
    std::string_view topKey;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t indent = indentOf(line);
        // Only a colon followed by a space parts a key from a value. In "    token: abc" the
        // indent is 4 and the colon stands at 9, so the key is the 5 characters "token". A line
        // such as "cluster:" has no value and yields no key here.
        size_t colon = line.find(": ");
        std::string_view keyPart =
            indent == std::string_view::npos || colon == std::string_view::npos
                ? std::string_view()
                : line.substr(indent, colon - indent);
        // The first key of a list item stands behind its dash: "- token: abc" is treated as
        // "token".
        if (keyPart.starts_with("- ")) keyPart.remove_prefix(2);
        // An unindented key opens a new section, and topKey keeps it for the lines below until the
        // next one. Comments and list items at the margin do not change it.
        if (indent == 0 && line.find(':') != std::string_view::npos && line[0] != '#' &&
            line[0] != '-')
            topKey = line.substr(0, line.find(':'));
        if (keyPart.empty() || keyPart.find_first_of(" #'\"") != std::string_view::npos ||
            !secretKey(keyPart, topKey, indent)) {
            out.append(line).append("\n");
            continue;
        }
        std::string_view value = line.substr(colon + 2);
        std::string_view comment;
        // A trailing comment is cut off so that it is not part of the digest, and is put back
        // after the mark.
        if (size_t hash = value.find(" #"); hash != std::string_view::npos) {
            comment = value.substr(hash);
            value = value.substr(0, hash);
        }
        std::string whole(value);
        if (value.starts_with("|") || value.starts_with(">")) {
            // A block scalar: its lines are the value.
            whole.clear();
            // Takes in the following lines that are empty or indented deeper than the key. Moving
            // i past them is what keeps them out of the output; the digest covers them with their
            // indentation.
            while (i + 1 < lines.size() &&
                   (lines[i + 1].empty() || (indentOf(lines[i + 1]) != std::string_view::npos &&
                                             indentOf(lines[i + 1]) > indent))) {
                whole.append(lines[++i]).append("\n");
            }
        }
        if (whole.empty() || whole == "\"\"" || whole == "''") {
            out.append(line).append("\n");  // nothing secret in an empty value
            continue;
        }
        out.append(line.substr(0, colon + 2)).append(redacted(whole)).append(comment).append("\n");
    }
    return out;
}

std::string unifiedDiff(std::string_view before, std::string_view after,
                        const std::string& beforeName, const std::string& afterName) {
    std::vector<std::string_view> a = splitLines(before), b = splitLines(after);
    // Equal texts give an empty result, without even the two header lines.
    if (a == b) return "";
    // Lines common to both, by the classic table of common-subsequence lengths; past a few
    // million cells (thousands of lines each) the files are shown as replaced whole.
    enum Op : char { Same = ' ', Del = '-', Add = '+' };
    // The whole edit in order: Same and Del entries together spell out a, Same and Add entries b.
    // The entries are views into before and after.
    std::vector<std::pair<Op, std::string_view>> script;
    size_t n = a.size(), m = b.size();
    // Two files of 2000 lines each are just within the limit, and their table takes about 16 MB at
    // four bytes a cell.
    if (n * m <= 4'000'000) {
        // at(i, j) is the length of the longest common subsequence of a from i on and b from j on.
        // The extra row and column stay 0 and stand for a side that has run out.
        std::vector<uint32_t> len((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t& { return len[i * (m + 1) + j]; };
        // Filled from the end backwards, because each cell needs its neighbours below and to the
        // right; the walk that follows can then go forwards.
        for (size_t i = n; i-- > 0;)
            for (size_t j = m; j-- > 0;)
                at(i, j) =
                    a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        size_t i = 0, j = 0;
        while (i < n && j < m) {
            if (a[i] == b[j]) {
                script.emplace_back(Same, a[i]);
                ++i, ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                script.emplace_back(Del, a[i++]);
            } else {
                script.emplace_back(Add, b[j++]);
            }
        }
        // At most one of these two loops has work to do, since the walk stops only when one side
        // has run out.
        for (; i < n; ++i) script.emplace_back(Del, a[i]);
        for (; j < m; ++j) script.emplace_back(Add, b[j]);
    } else {
        for (auto line : a) script.emplace_back(Del, line);
        for (auto line : b) script.emplace_back(Add, line);
    }

    constexpr size_t context = 3;
    std::string out = "--- " + beforeName + "\n+++ " + afterName + "\n";
    size_t k = 0;
    // Line numbers (0-based) in a and b where script[k] stands.
    std::vector<std::pair<size_t, size_t>> pos(script.size() + 1);
    for (size_t s = 0, ia = 0, ib = 0; s <= script.size(); ++s) {
        pos[s] = {ia, ib};
        if (s < script.size()) {
            // A deleted line advances only a, an added one only b, a common one both.
            ia += script[s].first != Add;
            ib += script[s].first != Del;
        }
    }
    while (k < script.size()) {
        while (k < script.size() && script[k].first == Same) ++k;
        if (k == script.size()) break;
        // Near the top there may be fewer than three lines to show. The hunk cannot reach back
        // into the one before it, as more than six common lines lie between them.
        size_t start = k >= context ? k - context : 0;
        // The hunk runs on while changes are at most 2 * context lines apart.
        size_t end = k;
        while (end < script.size()) {
            if (script[end].first != Same) {
                ++end;
                continue;
            }
            size_t run = end;
            while (run < script.size() && script[run].first == Same) ++run;
            // Six common lines between two changes keep them in one hunk, since three after the
            // first and three before the second would meet; seven split them. After the last
            // change the context is cut off at the end of the script.
            if (run == script.size() || run - end > 2 * context) {
                end = std::min(end + context, script.size());
                break;
            }
            end = run;
        }
        size_t countA = 0, countB = 0;
        for (size_t s = start; s < end; ++s) {
            countA += script[s].first != Add;
            countB += script[s].first != Del;
        }
        auto range = [](size_t first, size_t count) {
            // An empty range names the line before it, as diff -u does.
            return std::to_string(count ? first + 1 : first) + "," + std::to_string(count);
        };
        out += "@@ -" + range(pos[start].first, countA) + " +" + range(pos[start].second, countB) +
               " @@\n";
        for (size_t s = start; s < end; ++s) {
            out += static_cast<char>(script[s].first);
            out.append(script[s].second).append("\n");
        }
        // The search for the next change resumes after the trailing context, so no line is printed
        // twice.
        k = end;
    }
    return out;
}

}  // namespace ostra::cmd::cluster
