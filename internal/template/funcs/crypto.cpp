#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

void registerCrypto(FuncTable& table);

void registerCrypto(FuncTable& table) { (void)table; }

}  // namespace ostra::tmpl::funcs
