#include "internal/template/func.hpp"
#include "internal/template/funcs/groups.hpp"

namespace ostra::tmpl {

void RegisterLibrary(FuncTable& table) {
    funcs::registerGroupsA(table);
    funcs::registerGroupsB(table);
}

}  // namespace ostra::tmpl
