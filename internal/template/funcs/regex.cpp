#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerRegex(FuncTable& table);

void registerRegex(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
