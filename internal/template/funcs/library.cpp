/*
 * Adds functions to the table and runs each group's registration on it. Define builds a table
 * entry from a name, parameter types, options and a body, and a second entry under the must name
 * on request; RegisterLibrary calls the groups, which call Define for their functions.
 */
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl {

namespace funcs {

void Define(FuncTable& table, std::string name, std::vector<const Type*> params, FuncImpl call) {
    Define(table, std::move(name), std::move(params), {}, std::move(call));
}

void Define(FuncTable& table, std::string name, std::vector<const Type*> params,
            FuncOptions options, FuncImpl call) {
    if (options.withMust) {
        // Both fail the same way: the plain one by a panic, the must one by its error.
        std::string must = "must" + name;
        // Raises the letter after "must", so "push" gives "mustPush". The name has to begin with a
        // lower-case ASCII letter.
        must[4] = static_cast<char>(must[4] - 'a' + 'A');
        // params and call are copied here because the plain entry below moves them away.
        table.Add(Func{std::move(must), params, options.variadic, true, call});
    }
    table.Add(Func{std::move(name), std::move(params), options.variadic, options.returnsError,
                   std::move(call)});
}

}  // namespace funcs

void RegisterLibrary(FuncTable& table) {
    using namespace funcs;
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
    registerDates(table);
    registerRandom(table);
    registerEncoding(table);
    registerHashes(table);
    registerCrypto(table);
    registerCertificates(table);
    registerUuid(table);
    registerSemver(table);
    registerRegex(table);
    registerUrls(table);
    registerNet(table);
}

}  // namespace ostra::tmpl
