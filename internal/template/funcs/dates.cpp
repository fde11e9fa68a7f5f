#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerDates(FuncTable& table);

void registerDates(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
