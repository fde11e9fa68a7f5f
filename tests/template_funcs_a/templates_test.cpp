// Renders templates/*.txt with the template engine and the whole function library, so the
// engine's argument conversion and the functions' declared signatures are checked together.
// Expected outputs come from the reference renderer (tests/template/corpus/regen.sh).
#include <gtest/gtest.h>

#include "internal/template/func.hpp"
#include "tests/template/corpus_runner.hpp"

namespace funcs_a_test {
namespace {

TEST(Templates, RenderLikeTheReference) {
    ostra::tmpl::FuncTable table;
    ostra::tmpl::RegisterLibrary(table);
    for (const std::string& diff :
         ostra::tmpl::corpus::RunDir(std::string(FUNCS_A_SOURCE_DIR) + "/templates", table)) {
        ADD_FAILURE() << diff;
    }
}

}  // namespace
}  // namespace funcs_a_test
