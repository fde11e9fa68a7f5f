#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerEncoding(FuncTable& table);

void registerEncoding(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
