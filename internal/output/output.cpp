/*
 * Writes operator messages to the two standard streams, with colour on the prefix or title where
 * it is allowed. Prefixed lines are built by line() and pass through write(), which drops standard
 * output text once that stream is reserved; Document goes round this check. Process-wide flags
 * hold the colour, verbose and reservation state, and changing one affects only calls made
 * afterwards.
 */
#include "internal/output/output.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ostra::output {
namespace {

struct Color {
    const char* open;
    const char* close;
};

constexpr Color colorInfo{"\x1b[34m", "\x1b[0m"};
constexpr Color colorSuccess{"\x1b[32m", "\x1b[0m"};
constexpr Color colorWarning{"\x1b[33m", "\x1b[0m"};
constexpr Color colorError{"\x1b[31m", "\x1b[0m"};
constexpr Color colorHeader{"\x1b[34;1m", "\x1b[0;22m"};

bool colorEnabled = true;
bool verboseMode = false;
bool stdoutReserved = false;

// The colour facility's own switch: decided once from the environment and standard output.
bool noColorSwitch() {
    // Runs on the first call and is cached, so later changes to the environment go unseen. An
    // empty NO_COLOR does not count, nor does an unset TERM.
    static const bool on = [] {
        const char* noColor = std::getenv("NO_COLOR");
        const char* term = std::getenv("TERM");
        return (noColor && *noColor) || (term && std::strcmp(term, "dumb") == 0) ||
               !isatty(STDOUT_FILENO);
    }();
    return on || !colorEnabled;
}

void write(FILE* stream, std::string_view text) {
    if (stream == stdout && stdoutReserved) return;
    std::fwrite(text.data(), 1, text.size(), stream);
}

void line(FILE* stream, const Color& color, std::string_view prefix, std::string_view message) {
    std::string text;
    // The spare 16 bytes cover the 5-byte opening and 4-byte closing sequence plus the space and
    // the line break, 11 in all.
    text.reserve(prefix.size() + message.size() + 16);
    if (colorEnabled && !noColorSwitch()) {
        text.append(color.open).append(prefix).append(color.close);
    } else {
        text.append(prefix);
    }
    text.append(" ").append(message).append("\n");
    write(stream, text);
}

}  // namespace

void Info(std::string_view message) { line(stdout, colorInfo, "INFO:", message); }
void Success(std::string_view message) { line(stdout, colorSuccess, "SUCCESS:", message); }
void Warning(std::string_view message) {
    // Pushes out buffered standard output first, so that the warning appears after the text
    // printed before it when both streams share a terminal.
    std::fflush(stdout);
    line(stderr, colorWarning, "WARNING:", message);
}
void Error(std::string_view message) {
    std::fflush(stdout);
    line(stderr, colorError, "ERROR:", message);
}

void Hint(std::string_view message) {
    std::fflush(stdout);
    std::string text = "hint: ";
    text.append(message).append("\n");
    write(stderr, text);
}

void Header(std::string_view title) {
    std::string text = "\n";
    std::string framed = "=== " + std::string(title) + " ===";
    if (colorEnabled && !noColorSwitch()) {
        text.append(colorHeader.open).append(framed).append(colorHeader.close);
    } else {
        text.append(framed);
    }
    text.append("\n\n");
    write(stdout, text);
}

void Printf(const char* format, ...) {
    // vfprintf does not pass through write(), so the reservation has to be tested here.
    if (stdoutReserved) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void Print(std::string_view text) { write(stdout, text); }

void ReserveStdout() { stdoutReserved = true; }
void Document(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void DisableColor() { colorEnabled = false; }
void SetVerbose(bool on) { verboseMode = on; }
bool Verbose() { return verboseMode; }

}  // namespace ostra::output
