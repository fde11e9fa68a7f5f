// Parallel readers while writers swap the configuration: every answer is one whole document.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "golden.hpp"

using namespace apitest;

namespace {

// Runs many client threads against one real server and checks what they are answered and what is
// left afterwards. The first test computes the full set of permitted answers before any thread
// starts and compares each body with it, so a mix of two documents can't pass. The other two let
// writers race, join them, and only then compare the domain found in config.yaml, in the rendered
// dnsmasq configuration and, in one of them, in dnsmasq.conf. The domain serves as the mark that
// tells which request a document came from.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

// Builds a complete configuration in which only the port and the domain vary. The keys stand in
// the order in which the server writes them, because the first test derives the expected answer
// from this same text.
std::string bodyFor(int port, const std::string& domain) {
    return "{\"ostracloud\":{\"repository\":\"\",\"currentPhase\":\"\",\"completedPhases\":null},"
           "\"server\":{\"port\":" +
           std::to_string(port) +
           ",\"host\":\"127.0.0.1\"},"
           "\"cloud\":{\"domain\":\"" +
           domain + "\",\"internalDomain\":\"int." + domain +
           "\","
           "\"dns\":{\"ip\":\"192.168.8.50\"},\"router\":{\"ip\":\"192.168.8.1\"},"
           "\"dhcpRange\":\"192.168.8.100,192.168.8.200\",\"dnsmasq\":{\"interface\":\"eth0\"}},"
           "\"cluster\":{\"endpointIp\":\"192.168.8.60\",\"nodes\":{\"talos\":{\"version\":\"v1.7.0\"}}}}";
}

}  // namespace

TEST(Concurrency, ReadersSeeWholeDocumentsWhileWritersSwap) {
    Running s;
    const std::vector<std::string> domains = {"alpha.example", "beta.example"};
    // The document the server starts with is permitted as well, since a reader may be answered
    // before the first PUT is stored.
    std::set<std::string> configBodies = {"{\"config\":" + ExampleJSON(s.port) +
                                          ",\"configured\":true}\n"};
    std::set<std::string> dnsmasqBodies = {kDnsmasqExample};
    for (auto& d : domains) {
        // A null list of phases is answered as an empty one, so the expected text differs from the
        // request in that place.
        std::string json =
            replaceAll(bodyFor(s.port, d), "\"completedPhases\":null", "\"completedPhases\":[]");
        configBodies.insert("{\"config\":" + json + ",\"configured\":true}\n");
        dnsmasqBodies.insert(replaceAll(kDnsmasqExample, "example.com", d));
    }

    std::atomic<int> bad{0}, reads{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // The loop variable is copied, as it changes while the thread runs. Everything else is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                // The two writers start with different domains and swap on each turn: at i = 0
                // writer 0 sends alpha and writer 1 sends beta, at i = 1 it is the other way
                // round.
                auto r = s.Do("PUT", "/api/v1/config", bodyFor(s.port, domains[(i + w) % 2]));
                if (r.status != 200 || r.body != "{\"status\":\"updated\"}\n") ++bad;
            }
        });
    }
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Each reader alternates between the two routes, and odd and even threads start on
                // different ones, so both are read throughout.
                bool config = (i + t) % 2 == 0;
                auto r = s.Do("GET", config ? "/api/v1/config" : "/api/v1/dnsmasq/config");
                // The sets are no longer changed once the threads run, so they can be read without
                // a lock.
                auto& allowed = config ? configBodies : dnsmasqBodies;
                if (!r.ok || r.status != 200 || !allowed.count(r.body)) {
                    // Prints an answer only while the shared count is below three, so that a
                    // broken server does not flood the output; further ones are still counted.
                    if (bad++ < 3) ADD_FAILURE() << r.status << " " << r.body;
                }
                ++reads;
            }
        });
    }
    for (auto& t : threads) t.join();
    writing = false;
    EXPECT_EQ(bad.load(), 0);
    // 8 readers with 150 turns each make 1200, which shows that none of them ended early.
    EXPECT_EQ(reads.load(), 8 * 150);
    // The file ends as one of the two documents, whole.
    auto last = s.Do("GET", "/api/v1/config");
    EXPECT_TRUE(configBodies.count(last.body)) << last.body;
}

namespace {

// domainIn is the value of the first "domain:" key of a YAML text, or "" when there is none.
std::string domainIn(const std::string& yaml) {
    // The leading space keeps a longer key that ends in "domain:" from matching. The 9 added below
    // is the length of the searched text, so the result starts right at the value. If no line
    // break follows, the rest of the text is taken.
    auto at = yaml.find(" domain: ");
    if (at == std::string::npos) return "";
    at += 9;
    return yaml.substr(at, yaml.find('\n', at) - at);
}

// localIn is the domain of the first "local=/<domain>/" line of a dnsmasq.conf text.
std::string localIn(const std::string& conf) {
    // The line break in front ties the match to the start of a line. It is part of the 8
    // characters skipped, and the value ends at the next slash: "local=/r0w1.example/" gives
    // "r0w1.example".
    auto at = conf.find("\nlocal=/");
    if (at == std::string::npos) return "";
    at += 8;
    return conf.substr(at, conf.find('/', at) - at);
}

}  // namespace

// After any set of concurrent changes, config.yaml, the document in memory (what
// GET /api/v1/dnsmasq/config renders) and dnsmasq.conf name the same domain: the last
// change answered 200.
TEST(Concurrency, ConcurrentChangesLeaveFileMemoryAndDnsmasqAgreeing) {
    Running s;
    for (int round = 0; round < 60; ++round) {
        // The names are unique to round and writer, such as "r12w3.example", so a value left over
        // from an earlier round can't pass for a new one.
        std::vector<std::string> domains;
        for (int w = 0; w < 4; ++w)
            domains.push_back("r" + std::to_string(round) + "w" + std::to_string(w) + ".example");
        // Sized before the threads start, so each writer fills only its own element and no lock is
        // needed.
        std::vector<Reply> replies(domains.size());
        std::vector<std::thread> writers;
        for (size_t w = 0; w < domains.size(); ++w) {
            writers.emplace_back([&, w] {
                // One of them through the YAML route: the same owner takes both.
                replies[w] =
                    w == 3 ? s.Do("PUT", "/api/v1/config/yaml", CompleteYAML(s.port, domains[w]))
                           : s.Do("PUT", "/api/v1/config", bodyFor(s.port, domains[w]));
            });
        }
        // The three places are compared only after all writers have been answered; in between they
        // may differ.
        for (auto& t : writers) t.join();
        for (auto& r : replies) ASSERT_EQ(r.status, 200) << r.body;
        std::string file = domainIn(ReadFile(s.ConfigPath()));
        std::string conf = localIn(ReadFile(s.DnsmasqPath()));
        std::string memory = localIn(s.Do("GET", "/api/v1/dnsmasq/config").body);
        // Which of the four comes last is not fixed, so any of them is accepted here. The two
        // checks below then demand that the other places name the same one.
        ASSERT_TRUE(std::find(domains.begin(), domains.end(), file) != domains.end()) << file;
        ASSERT_EQ(conf, file) << "round " << round;
        ASSERT_EQ(memory, file) << "round " << round;
    }
}

// Of concurrent POSTs on a server without a complete configuration, exactly one creates it.
TEST(Concurrency, ExactlyOneOfConcurrentCreatesWins) {
    Running s;
    for (int round = 0; round < 20; ++round) {
        // Incomplete again: POST may create.
        ASSERT_EQ(s.Do("PUT", "/api/v1/config/yaml", "cloud:\n  domain: reset.example\n").status,
                  200);
        std::vector<Reply> replies(8);
        std::vector<std::thread> posters;
        for (size_t p = 0; p < replies.size(); ++p) {
            posters.emplace_back([&, p] {
                replies[p] = s.Do("POST", "/api/v1/config",
                                  bodyFor(s.port, "p" + std::to_string(p) + ".example"));
            });
        }
        for (auto& t : posters) t.join();
        std::string created;
        int conflicts = 0;
        for (size_t p = 0; p < replies.size(); ++p) {
            if (replies[p].status == 200) {
                // created is still empty at the first 200. A second 200 in the same round finds it
                // filled and stops the test.
                ASSERT_TRUE(created.empty())
                    << "two POSTs created the configuration in round " << round;
                created = "p" + std::to_string(p) + ".example";
            } else {
                ASSERT_EQ(replies[p].status, 409) << replies[p].body;
                ++conflicts;
            }
        }
        // Eight requests less one winner leave seven. Together with the check above this also
        // rules out a round in which nobody wins.
        ASSERT_EQ(conflicts, 7);
        // The stored domain must be the winner's, neither that of a refused request nor the
        // "reset.example" from the start of the round.
        EXPECT_EQ(domainIn(ReadFile(s.ConfigPath())), created);
        EXPECT_EQ(localIn(s.Do("GET", "/api/v1/dnsmasq/config").body), created);
    }
}
