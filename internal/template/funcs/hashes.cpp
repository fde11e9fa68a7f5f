#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerHashes(FuncTable& table);

void registerHashes(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
