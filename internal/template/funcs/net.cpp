// getHostByName: one of the host's addresses, picked at random, through the system resolver.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/template/funcs/library.hpp"
#include "internal/template/funcs/random.hpp"

namespace ostra::tmpl::funcs {

namespace {

// Tries IPv4 first and IPv6 second; the buffer has the size of the larger address and its contents
// are not used.
bool isIpLiteral(const std::string& host) {
    unsigned char buf[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), buf) == 1) return true;
    std::string h = host.substr(0, host.find('%'));  // a zone suffix is allowed
    return inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// Lists the distinct addresses of a host as text. An empty result covers an empty name as well as
// a failed lookup, and getHostByName turns it into an error. A literal address comes back exactly
// as written, zone included, without asking the resolver.
std::vector<std::string> lookupHost(const std::string& host) {
    std::vector<std::string> out;
    if (host.empty()) return out;
    if (isIpLiteral(host)) return {host};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list an address once for every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* addr =
            p->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
        // The cast above merely computes a pointer; other families are skipped before anything
        // reads through it.
        if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
        if (!inet_ntop(p->ai_family, addr, text, sizeof text)) continue;
        // Duplicates would make an address more likely to be picked.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    freeaddrinfo(res);
    return out;
}

}  // namespace

void registerNet(FuncTable& table) {
    Define(table, "getHostByName", {value::types::String},
           [](std::span<const Value> a) -> Result<Value> {
               auto addrs = lookupHost(a[0].AsString());
               // The library indexes the empty list at random: Go's own panic text.
               if (addrs.empty()) return fail("invalid argument to Intn");
               // RandomBelow needs a bound above 0, which the test for an empty list guarantees.
               return Value::String(addrs[RandomBelow(addrs.size())]);
           });
}

}  // namespace ostra::tmpl::funcs
