#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerNet(FuncTable& table);

void registerNet(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
