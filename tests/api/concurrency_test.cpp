// Parallel readers while writers swap the configuration: every answer is one whole document.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "golden.hpp"

using namespace apitest;

namespace {

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

std::string bodyFor(int port, const std::string& domain) {
    return "{\"ostracloud\":{\"repository\":\"\",\"currentPhase\":\"\",\"completedPhases\":null},"
           "\"server\":{\"port\":" + std::to_string(port) + ",\"host\":\"127.0.0.1\"},"
           "\"cloud\":{\"domain\":\"" + domain + "\",\"internalDomain\":\"int." + domain + "\","
           "\"dns\":{\"ip\":\"192.168.8.50\"},\"router\":{\"ip\":\"192.168.8.1\"},"
           "\"dhcpRange\":\"192.168.8.100,192.168.8.200\",\"dnsmasq\":{\"interface\":\"eth0\"}},"
           "\"cluster\":{\"endpointIp\":\"192.168.8.60\",\"nodes\":{\"talos\":{\"version\":\"v1.7.0\"}}}}";
}

}  // namespace

TEST(Concurrency, ReadersSeeWholeDocumentsWhileWritersSwap) {
    Running s;
    const std::vector<std::string> domains = {"alpha.example", "beta.example"};
    std::set<std::string> configBodies = {"{\"config\":" + ExampleJSON(s.port) + ",\"configured\":true}\n"};
    std::set<std::string> dnsmasqBodies = {kDnsmasqExample};
    for (auto& d : domains) {
        std::string json = replaceAll(bodyFor(s.port, d), "\"completedPhases\":null", "\"completedPhases\":[]");
        configBodies.insert("{\"config\":" + json + ",\"configured\":true}\n");
        dnsmasqBodies.insert(replaceAll(kDnsmasqExample, "example.com", d));
    }

    std::atomic<int> bad{0}, reads{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                auto r = s.Do("PUT", "/api/v1/config", bodyFor(s.port, domains[(i + w) % 2]));
                if (r.status != 200 || r.body != "{\"status\":\"updated\"}\n") ++bad;
            }
        });
    }
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                bool config = (i + t) % 2 == 0;
                auto r = s.Do("GET", config ? "/api/v1/config" : "/api/v1/dnsmasq/config");
                auto& allowed = config ? configBodies : dnsmasqBodies;
                if (!r.ok || r.status != 200 || !allowed.count(r.body)) {
                    if (bad++ < 3) ADD_FAILURE() << r.status << " " << r.body;
                }
                ++reads;
            }
        });
    }
    for (auto& t : threads) t.join();
    writing = false;
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(reads.load(), 8 * 150);
    // The file ends as one of the two documents, whole.
    auto last = s.Do("GET", "/api/v1/config");
    EXPECT_TRUE(configBodies.count(last.body)) << last.body;
}
