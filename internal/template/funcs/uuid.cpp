#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerUuid(FuncTable& table);

void registerUuid(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
