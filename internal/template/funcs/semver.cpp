#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerSemver(FuncTable& table);

void registerSemver(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
