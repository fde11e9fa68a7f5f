// Renders templates/*.txt with the template engine and the whole function library, so the
// engine's argument conversion, the methods of time, version and certificate values and
// their printed forms are checked together. Expected outputs come from the reference renderer.
#include <gtest/gtest.h>

#include "internal/template/func.hpp"
#include "tests/template/corpus_runner.hpp"
#include "tests/template_funcs_b/harness.hpp"

namespace funcs_b_test {
namespace {

TEST(Templates, RenderLikeTheReference) {
    EnsureTestZone();
    ostra::tmpl::FuncTable table;
    ostra::tmpl::RegisterLibrary(table);
    for (const std::string& diff : ostra::tmpl::corpus::RunDir(std::string(FUNCS_B_SOURCE_DIR) + "/templates", table)) {
        ADD_FAILURE() << diff;
    }
}

// Go prints time.Month, time.Weekday and time.Duration through their String methods.
TEST(Templates, NamedIntegersPrintThroughStringMethods) {
    EnsureTestZone();
    ostra::tmpl::FuncTable table;
    ostra::tmpl::RegisterLibrary(table);
    for (const std::string& diff : ostra::tmpl::corpus::RunDir(std::string(FUNCS_B_SOURCE_DIR) + "/stringers", table)) {
        ADD_FAILURE() << diff;
    }
}

}  // namespace
}  // namespace funcs_b_test
