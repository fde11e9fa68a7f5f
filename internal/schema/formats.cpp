// The formats ostra's schemas name, and the edit distance of suggestions.

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "internal/schema/schema.hpp"

namespace ostra::schema {

// Dotted decimal, four parts of 0..255 without leading zeros (a leading zero reads as octal
// to some tools).
bool IsIPv4(std::string_view s) {
    int parts = 0;
    while (true) {
        size_t end = s.find('.');
        std::string_view part = s.substr(0, end);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        ++parts;
        if (end == std::string_view::npos) break;
        s.remove_prefix(end + 1);
    }
    return parts == 4;
}

bool IsIPv6(std::string_view s) {
    if (s.size() > 45) return false;
    std::string text(s);
    in6_addr addr{};
    return ::inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

// RFC 1123 host names: labels of letters, digits and inner hyphens, 1..63 characters each,
// 253 in all.
bool IsHostname(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    while (true) {
        size_t end = s.find('.');
        std::string_view label = s.substr(0, end);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
            if (!ok) return false;
        }
        if (end == std::string_view::npos) return true;
        s.remove_prefix(end + 1);
    }
}

// local@domain with a host name for the domain and no white space in the local part.
bool IsEmail(std::string_view s) {
    size_t at = s.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    for (char c : s.substr(0, at)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
    }
    return IsHostname(s.substr(at + 1));
}

size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace ostra::schema
