#pragma once
// A running server in its own temporary working directory.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace apitest {

// ExpectFailure checks a failure answered with its reason: the JSON object
// {"detail":"<reason>","message":"<message>"}, whose reason begins with detailPrefix
// (given as it stands inside the JSON text).
inline void ExpectFailure(const Reply& r, int status, const std::string& message,
                          const std::string& detailPrefix) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(r.body.starts_with("{\"detail\":\"" + detailPrefix)) << r.body;
    std::string tail = "\",\"message\":\"" + message + "\"}\n";
    EXPECT_TRUE(r.body.ends_with(tail)) << r.body;
}

struct Running {
    // yaml: the configuration file to start with ("" for none); port 0 picks a free one.
    explicit Running(const std::string& yaml = "\x01complete", ServerOptions opts = {},
                     int fixedPort = 0) {
        port = fixedPort ? fixedPort : FreePort();
        std::filesystem::create_directories(Data());
        if (yaml == "\x01complete")
            WriteFile(ConfigPath(), CompleteYAML(port));
        else if (!yaml.empty())
            WriteFile(ConfigPath(), yaml);
        options = std::move(opts);
        Start();
    }
    void Start() { server = std::make_unique<Server>(dir.path, port, options); }
    void Restart() {
        server.reset();
        Start();
    }
    std::string Data() const { return dir.path + "/.ostracloud"; }
    std::string ConfigPath() const { return Data() + "/config.yaml"; }
    std::string DnsmasqPath() const { return Data() + "/dnsmasq.conf"; }
    Reply Do(const std::string& method, const std::string& target,
             const std::string& body = "") const {
        return Request(port, method, target, body);
    }

    TempDir dir;
    int port = 0;
    ServerOptions options;
    std::unique_ptr<Server> server;
};

}  // namespace apitest
