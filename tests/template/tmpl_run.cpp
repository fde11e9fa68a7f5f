// Development aid: renders stdin against two JSON documents as the corpus runner does,
// for side-by-side comparison with the Go engine.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/template/corpus_runner.hpp"

namespace {
std::string slurp(std::istream& in) {
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tmpl_run CONFIG.json SECRETS.json < template\n";
        return 2;
    }
    std::ifstream c(argv[1]), s(argv[2]);
    ostra::tmpl::corpus::Case cs;
    cs.config = slurp(c);
    cs.secrets = slurp(s);
    cs.templateText = slurp(std::cin);
    ostra::tmpl::FuncTable base;
    auto r = ostra::tmpl::corpus::Render(cs, base);
    if (r.isError) {
        std::cerr << r.text << "\n";
        return 1;
    }
    std::cout << r.text;
    return 0;
}
