// Build-time tool: writes ostra's manual pages (one per command) into a directory.
//   ostra-mangen DIR DATE

#include <cstdio>
#include <fstream>
#include <string>

#include "cmd/ostra/commands.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ostra-mangen DIR DATE\n");
        return 2;
    }
    auto root = ostra::cmd::newRootCommand();
    for (const auto& page : ostra::cli::ManPages(*root, argv[2])) {
        std::string path = std::string(argv[1]) + "/" + page.name + ".1";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << page.text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "ostra-mangen: writing %s failed\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
