// The demo tree as a program, for the completion scripts to talk to.
#include <cstdio>

#include "tests/cli_framework/demo_tree.hpp"

int main(int argc, char** argv) {
    demo::Record record;
    auto root = demo::makeTree(record);
    auto result = ostra::cli::Execute(*root, std::vector<std::string>(argv + 1, argv + argc));
    for (auto& call : record.calls) std::printf("%s\n", call.c_str());
    if (!result) {
        std::fprintf(stderr, "error: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
