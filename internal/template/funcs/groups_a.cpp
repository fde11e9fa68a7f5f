/*
 * Fills one table with the text, number, default, JSON, collection, type, path and environment
 * functions by passing it to each group's registration in turn.
 */
#include "internal/template/funcs/groups.hpp"
#include "internal/template/funcs/groups_a.hpp"

namespace ostra::tmpl::funcs {

void registerGroupsA(FuncTable& table) {
    registerStrings(table);
    registerCasing(table);
    registerSplits(table);
    registerConversion(table);
    registerMath(table);
    registerDefaults(table);
    registerJson(table);
    registerLists(table);
    registerDicts(table);
    registerReflect(table);
    registerPaths(table);
    registerEnv(table);
}

}  // namespace ostra::tmpl::funcs
