#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerUrls(FuncTable& table);

void registerUrls(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
