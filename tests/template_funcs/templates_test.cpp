// Renders templates/*.txt and stringers/*.txt with the template engine and the whole function
// library, so the engine's argument conversion, the functions' declared signatures, the
// methods of time, version and certificate values and their printed forms are checked
// together. Expected outputs come from the reference renderer (tests/template/corpus/regen.sh).
#include <gtest/gtest.h>

#include "internal/template/func.hpp"
#include "tests/template/corpus_runner.hpp"
#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

void renderDir(const std::string& dir) {
    EnsureTestZone();
    ostra::tmpl::FuncTable table;
    ostra::tmpl::RegisterLibrary(table);
    for (const std::string& diff :
         ostra::tmpl::corpus::RunDir(std::string(FUNCS_TEST_DIR) + "/" + dir, table))
        ADD_FAILURE() << diff;
}

TEST(Templates, RenderLikeTheReference) { renderDir("templates"); }

// Go prints time.Month, time.Weekday and time.Duration through their String methods.
TEST(Templates, NamedIntegersPrintThroughStringMethods) { renderDir("stringers"); }

}  // namespace
}  // namespace funcs_test
