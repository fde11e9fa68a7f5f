#include "cmd/ostra/app/confirm.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"
#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"

namespace ostra::cmd::app {
namespace {

// A longer answer is no "yes" either; the rest of its line is read and dropped.
constexpr size_t kAnswerKept = 256;

// One line of standard input, read byte by byte so nothing after it is consumed. End of
// input before the line break is an error, as is a failed read.
Result<std::string> readLine() {
    std::string line;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(fsutil::PathError("read", "/dev/stdin", errno));
        if (n == 0) return fail("EOF");
        if (c == '\n') return line;
        if (line.size() < kAnswerKept) line += c;
    }
}

// Lower case, trimmed of white space at both ends.
std::string normalizeAnswer(std::string_view text) {
    auto spaceAt = [&](size_t i, size_t* width) {
        strconv::Rune r = strconv::DecodeRune(text.substr(i));
        *width = r.width;
        return strconv::IsSpace(r.rune);
    };
    size_t begin = 0, width = 0;
    while (begin < text.size() && spaceAt(begin, &width)) begin += width;
    size_t end = begin;
    for (size_t i = begin; i < text.size(); i += width) {
        if (!spaceAt(i, &width)) end = i + width;
    }
    std::string out(text.substr(begin, end - begin));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

Result<bool> askConfirmation(const std::string& question) {
    output::Printf("%s", question.c_str());
    std::fflush(stdout);
    auto line = readLine();
    if (!line) return failWrap(line.error(), "failed to read confirmation");
    std::string answer = normalizeAnswer(*line);
    return answer == "y" || answer == "yes";
}

}  // namespace ostra::cmd::app
