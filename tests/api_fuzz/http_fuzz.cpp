// libFuzzer target for the server's entry points. The first byte chooses one:
//   even: the bytes are a JSON configuration body. What decodes must encode, the encoded
//         text must decode, and after that first pass (which replaces invalid UTF-8)
//         decoding and encoding again must change nothing.
//   odd:  the bytes are what a client sends on one connection to the real server (its
//         connection code, router, CORS layer, configuration handlers and static files,
//         on loopback, in this process). Whatever comes back must be HTTP responses,
//         and the server must answer a health check afterwards. When the byte is 3 modulo
//         4, the bytes go to the boot listener instead, which must answer GET /boot.ipxe
//         afterwards.
// The two handlers that reach outside the process (the dnsmasq restart through sudo and
// the boot-asset downloads) are not routed here.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "api/internal/base/json.hpp"
#include "api/internal/boot/listener.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/data/paths.hpp"
#include "api/internal/handlers/handlers.hpp"
#include "api/internal/server/server.hpp"
#include "api/internal/server/static.hpp"
#include "tests/support/loopback.hpp"

namespace {

using namespace central;
using V = server::http::verb;

constexpr const char* kConfig =
    "server:\n  port: 5055\n  host: 127.0.0.1\n"
    "cloud:\n  domain: example.com\n  internalDomain: int.example.com\n  dns:\n    ip: 192.168.8.50\n"
    "  router:\n    ip: 192.168.8.1\n  dhcpRange: 192.168.8.100,192.168.8.200\n  dnsmasq:\n    interface: eth0\n"
    "cluster:\n  endpointIp: 192.168.8.60\n  nodes:\n    talos:\n      version: v1.7.0\n";

struct World {
    data::Manager dataManager;
    std::unique_ptr<handlers::App> app;
    server::Router router;
    std::unique_ptr<server::Server> srv;
    int port = 0;
    std::unique_ptr<boot::Listener> boot;
    int bootPort = 0;
};

World* world = nullptr;

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void setup() {
    // A data directory and a static tree of its own, in memory so that synced writes are cheap.
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/api-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data()) || ::chdir(tmpl.c_str()) != 0) std::abort();
    ::setenv("OSTRA_ENV", "development", 1);
    ::mkdir("static", 0755);
    ::mkdir("static/sub", 0755);
    put("static/index.html", "<html>hi</html>\n");
    put("static/sub/a.txt", "text\n");
    put("static/data.bin", std::string("\x01\x02\x03", 3));

    world = new World;
    if (!world->dataManager.Initialize()) std::abort();
    put(world->dataManager.GetPaths().ConfigFile, kConfig);
    world->app =
        std::make_unique<handlers::App>(std::chrono::system_clock::now(), world->dataManager);
    auto& app = *world->app;
    auto& r = world->router;
    auto bind = [&app](auto method) {
        return [&app, method](const server::Request& req, server::Response& res) {
            (app.*method)(req, res);
        };
    };
    r.Middleware([&app](const server::Request& req, server::Response& res) {
        return app.CORSMiddleware(req, res);
    });
    r.Add(V::get, "/api/v1/health", server::Dispatch::Inline, bind(&handlers::App::HealthHandler));
    r.Add(V::get, "/api/v1/config", server::Dispatch::Inline,
          bind(&handlers::App::GetConfigHandler));
    r.Add(V::put, "/api/v1/config", server::Dispatch::Blocking,
          bind(&handlers::App::UpdateConfigHandler));
    r.Add(V::post, "/api/v1/config", server::Dispatch::Blocking,
          bind(&handlers::App::CreateConfigHandler));
    r.Add(V::get, "/api/v1/config/yaml", server::Dispatch::Inline,
          bind(&handlers::App::GetConfigYamlHandler));
    r.Add(V::put, "/api/v1/config/yaml", server::Dispatch::Blocking,
          bind(&handlers::App::UpdateConfigYamlHandler));
    r.Add(V::get, "/api/v1/dnsmasq/config", server::Dispatch::Inline,
          bind(&handlers::App::GetDnsmasqConfigHandler));
    r.Add(V::get, "/api/status", server::Dispatch::Inline, bind(&handlers::App::StatusHandler));
    auto files = std::make_shared<server::StaticFiles>("./static/");
    r.Fallback(
        server::Dispatch::Inline,
        [files](const server::Request& req, server::Response& res) { files->Serve(req, res); });

    server::Limits limits;
    limits.maxBody = 64 << 10;
    limits.read = std::chrono::seconds(2);
    limits.idle = std::chrono::seconds(2);
    limits.write = std::chrono::seconds(2);
    world->srv = std::make_unique<server::Server>(world->router, 2, limits);
    if (!world->srv->Listen("127.0.0.1", 0)) std::abort();
    world->port = world->srv->Port();
    std::thread([] { world->srv->Run(); }).detach();

    // The boot listener over a talos folder of its own: a script and a small kernel.
    ::mkdir("talos", 0755);
    ::mkdir("talos/amd64", 0755);
    put("talos/boot.ipxe", "#!ipxe\n");
    put("talos/amd64/vmlinuz", std::string(200000, 'k'));
    world->boot = std::make_unique<boot::Listener>("talos", 2, limits);
    if (!world->boot->Listen("127.0.0.1", 0)) std::abort();
    world->bootPort = world->boot->Port();
    world->boot->Start();
}

// converse sends bytes on a fresh connection, closes its sending side and reads the answer.
std::string converse(std::string_view bytes, int port = 0) {
    // libFuzzer's timer signals interrupt a connect that waits (a SYN meeting the server's
    // TIME_WAIT of an earlier connection is answered late): the helper waits for it.
    int fd = ostra::test::connectLoopback(port ? port : world->port);
    if (fd < 0) {
        std::fprintf(stderr, "the server no longer accepts connections: %s\n",
                     std::strerror(errno));
        std::abort();
    }
    ostra::test::setReceiveTimeout(fd, std::chrono::seconds(10));
    // The same signals interrupt calls on a socket with a time-out: the helper retries those.
    ostra::test::sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && out.empty())
            std::fprintf(stderr, "reading the reply: %s\n", std::strerror(errno));
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// reencode decodes text and encodes the document again; the decoding must succeed.
std::string reencode(const std::string& text) {
    auto decoded = config::FromJSON(text);
    if (!decoded) {
        std::fprintf(stderr, "the server's own JSON does not decode: %s\n%s\n",
                     decoded.error().message().c_str(), text.c_str());
        std::abort();
    }
    return config::ToJSON(*decoded);
}

void fuzzJSON(std::string_view body) {
    auto decoded = config::FromJSON(body);
    if (!decoded) return;
    std::string once = reencode(config::ToJSON(*decoded));
    if (reencode(once) != once) {
        std::fprintf(stderr, "JSON round trip is not stable:\n%s\n", once.c_str());
        std::abort();
    }
}

void fuzzHTTP(std::string_view bytes) {
    // Every input starts from the same state.
    put(world->dataManager.GetPaths().ConfigFile, kConfig);
    if (!world->app->OpenConfiguration()) std::abort();
    std::string reply = converse(bytes);
    if (!reply.empty() && !reply.starts_with("HTTP/1.")) {
        std::fprintf(stderr, "not an HTTP response: %.80s\n", reply.c_str());
        std::abort();
    }
    std::string health =
        converse("GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    if (!health.starts_with("HTTP/1.1 200 OK\r\n")) {
        std::fprintf(stderr, "health check failed after the input: %.80s\n", health.c_str());
        std::abort();
    }
}

void fuzzBoot(std::string_view bytes) {
    std::string reply = converse(bytes, world->bootPort);
    if (!reply.empty() && !reply.starts_with("HTTP/1.1 ")) {
        std::fprintf(stderr, "not an HTTP response from the boot listener: %.80s\n", reply.c_str());
        std::abort();
    }
    std::string script = converse("GET /boot.ipxe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                  world->bootPort);
    if (!script.starts_with("HTTP/1.1 200 OK\r\n") || !script.ends_with("\r\n\r\n#!ipxe\n")) {
        std::fprintf(stderr, "boot.ipxe not served after the input: %.80s\n", script.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzzJSON(rest);
    else if (data[0] % 4 == 3)
        fuzzBoot(rest);
    else
        fuzzHTTP(rest);
    return 0;
}
