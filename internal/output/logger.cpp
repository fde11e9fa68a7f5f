/*
 * Builds the logger's error record and writes it to standard error. Logger::Error assembles one
 * tab-separated line from timestamp(), shortCaller() and the fields, writes it in a single call,
 * then hands the message to the console's Error for the readable line. NewLogger copies the
 * verbose flag at the moment it is called, so a later SetVerbose does not reach that logger.
 */
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "internal/output/output.hpp"
#include "internal/strconv/json.hpp"

namespace ostra::output {
namespace {

std::string timestamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
    std::string out = buf;
    long offset = local.tm_gmtoff;
    if (offset == 0) {
        out += 'Z';
    } else {
        char zone[32];
        long abs = offset < 0 ? -offset : offset;
        // An offset of -12600 seconds gives abs 12600, so 3 hours and 30 minutes, printed as
        // -0330.
        std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', abs / 3600,
                      (abs % 3600) / 60);
        out += zone;
    }
    return out;
}

// "dir/file.cpp" of a source path.
std::string_view shortCaller(std::string_view path) {
    size_t last = path.rfind('/');
    if (last == std::string_view::npos || last == 0) return path;
    // For a/b/c.cpp the last slash is at 3 and the previous one at 1, which gives b/c.cpp. The
    // test above keeps last - 1 from wrapping round when the only slash is at 0.
    size_t previous = path.rfind('/', last - 1);
    return previous == std::string_view::npos ? path : path.substr(previous + 1);
}

}  // namespace

Logger NewLogger() {
    Logger logger;
    logger.debug_ = Verbose();
    return logger;
}

void Logger::Error(std::string_view message,
                   const std::vector<std::pair<std::string, std::string>>& fields, const char* file,
                   int line) {
    std::string record = timestamp();
    record += "\tERROR\t";
    record += shortCaller(file);
    record += ':';
    record += std::to_string(line);
    record += '\t';
    record += message;
    if (!fields.empty()) {
        record += "\t{";
        bool first = true;
        for (const auto& [key, text] : fields) {
            if (!first) record += ", ";
            first = false;
            // Field values as the structured logger encodes them: <, > and & stay literal.
            strconv::AppendJSONString(record, key, {});
            record += ": ";
            strconv::AppendJSONString(record, text, {});
        }
        record += '}';
    }
    record += '\n';
    std::fflush(stdout);
    std::fwrite(record.data(), 1, record.size(), stderr);
    output::Error(message);
}

int Logger::Sync() { return std::fflush(stderr) == 0 && std::fflush(stdout) == 0 ? 0 : -1; }

}  // namespace ostra::output
