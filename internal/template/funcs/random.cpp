#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerRandom(FuncTable& table);

void registerRandom(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
