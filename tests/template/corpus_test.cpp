#include <gtest/gtest.h>

#include "tests/template/corpus_runner.hpp"

namespace ostra::tmpl {
namespace {

// Every case agrees with the Go engine byte for byte: output, or error text.
TEST(TemplateCorpus, AgreesWithGoEngine) {
    FuncTable builtinsOnly;
    std::vector<std::string> diffs = corpus::RunDir(OSTRA_TEMPLATE_CORPUS_DIR, builtinsOnly);
    for (const auto& d : diffs) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace ostra::tmpl
