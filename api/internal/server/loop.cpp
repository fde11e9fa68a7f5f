#include "api/internal/server/loop.hpp"

#include <exception>

#include "api/internal/base/log.hpp"

namespace central::server {

std::string HTTPDate(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

bool ParseHTTPDate(std::string_view s, time_t& out) {
    std::tm tm{};
    std::string str(s);
    const char* end = strptime(str.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0') return false;
    out = timegm(&tm);
    return true;
}

void RunLoop(boost::asio::io_context& loop, std::string_view what) {
    for (;;) {
        try {
            loop.run();
            return;
        } catch (const std::exception& e) {
            log::Print(std::string(what) + " failed: " + e.what());
        } catch (...) {
            log::Print(std::string(what) + " failed");
        }
    }
}

}  // namespace central::server
