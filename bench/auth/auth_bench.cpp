// The access check of one change request, alone: the gate the router runs on the head of
// every PUT /api/v1/config, with the right token and with no token loaded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "api/internal/data/paths.hpp"
#include "api/internal/handlers/handlers.hpp"

namespace {

using namespace central;
namespace http = server::http;

struct Fixture {
    Fixture(bool withToken) : app(std::chrono::system_clock::now(), manager) {
        app.setupRoutes(router);
        head.method(http::verb::put);
        head.target("/api/v1/config");
        head.set(http::field::authorization, "Bearer " + token);
        if (!withToken) return;
        std::string path = "/tmp/auth-bench-token-" + std::to_string(::getpid());
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs((token + "\n").c_str(), f);
        std::fclose(f);
        (void)app.APIToken.Load(path, auth::Missing::Allow);
        std::remove(path.c_str());
    }
    std::string token = "Zx3Qp0m9b7Yc2Wv5Tn8Ls1Kj4Hg6Fd0Sa2Pq7Rw9Et";
    data::Manager manager;
    handlers::App app;
    server::Router router;
    http::request_header<> head;
};

// Argument 1: a token is loaded and the request carries it; 0: no token, nothing checked.
void BM_Admit(benchmark::State& state) {
    Fixture fx(state.range(0) == 1);
    for (auto _ : state) {
        server::Response res;
        benchmark::DoNotOptimize(fx.router.Admit(fx.head, "127.0.0.1:40000", res));
    }
}
BENCHMARK(BM_Admit)->ArgName("token")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
