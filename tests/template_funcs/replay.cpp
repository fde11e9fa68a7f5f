// Renders every corpus file of a directory with the whole function library and prints the
// cases that disagree; used by fuzz.py on generated cases, not by the tests.
#include <iostream>

#include "internal/template/func.hpp"
#include "tests/template/corpus_runner.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: template_funcs_replay DIR\n";
        return 2;
    }
    ostra::tmpl::FuncTable table;
    ostra::tmpl::RegisterLibrary(table);
    auto diffs = ostra::tmpl::corpus::RunDir(argv[1], table);
    for (const std::string& d : diffs) std::cout << d << "\n";
    std::cout << diffs.size() << " differences\n";
    return diffs.empty() ? 0 : 1;
}
