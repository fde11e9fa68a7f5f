/*
 * Keeps functions by name: adding a known name replaces its entry, and a failed lookup gives null.
 */
#include "internal/template/func.hpp"

namespace ostra::tmpl {

void FuncTable::Add(Func func) {
    // Copied first, because moving func also moves the name inside it.
    std::string name = func.name;
    funcs_.insert_or_assign(std::move(name), std::move(func));
}

const Func* FuncTable::Find(std::string_view name) const {
    auto it = funcs_.find(name);
    return it == funcs_.end() ? nullptr : &it->second;
}

}  // namespace ostra::tmpl
