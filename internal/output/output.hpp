#pragma once
// Every message ostra shows the operator: prefixed lines, headers, free text, and the
// structured record the entry point writes when a command fails.

#include <cstdarg>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostra::output {

void Info(std::string_view message);     // "INFO: message" on standard output
void Success(std::string_view message);  // "SUCCESS: message" on standard output
void Warning(std::string_view message);  // "WARNING: message" on standard error
void Error(std::string_view message);    // "ERROR: message" on standard error
void Hint(std::string_view message);     // "hint: message" on standard error
void Header(std::string_view title);     // "\n=== title ===\n\n" on standard output
// printf-style text on standard output, no prefix, no line break added.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text on standard output exactly as given.
void Print(std::string_view text);

// From here on standard output holds only what Document writes: the console lines meant for
// it (Info, Success, Header, Printf, Print) are dropped, so a script reads one document.
void ReserveStdout();
// Text on standard output, also when it is reserved.
void Document(std::string_view text);

// Colour stays off for the rest of the process.
void DisableColor();
void SetVerbose(bool on);
bool Verbose();

// The structured logger of the entry point.
class Logger {
public:
    // Records one error-level line (time, level, caller, message, fields as JSON), then
    // the same message as a console error line.
    void Error(std::string_view message,
               const std::vector<std::pair<std::string, std::string>>& fields,
               const char* file = __builtin_FILE(), int line = __builtin_LINE());
    int Sync();

private:
    bool debug_ = false;
    friend Logger NewLogger();
};

Logger NewLogger();

}  // namespace ostra::output
