#include "internal/template/funcs/groups.hpp"

namespace ostra::tmpl::funcs {

void registerGroupsA(FuncTable& table) {
    (void)table;
}

}  // namespace ostra::tmpl::funcs
