#pragma once
// What the function library's groups share: the one way they add a function to the table,
// each group's registration (called by name from library.cpp), and helpers of more than one
// group. One file per group.

#include <string>
#include <vector>

#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

// How a function is called, beyond its parameter types.
struct FuncOptions {
    bool variadic = false;      // the last parameter takes any number of arguments
    bool returnsError = false;  // Go signature (T, error)
    bool withMust = false;      // also add "mustName", which returns the same errors
};

// Adds name to table with Go parameter types params.
void Define(FuncTable& table, std::string name, std::vector<const Type*> params, FuncImpl call);
void Define(FuncTable& table, std::string name, std::vector<const Type*> params,
            FuncOptions options, FuncImpl call);

void registerStrings(FuncTable& table);
void registerCasing(FuncTable& table);
void registerSplits(FuncTable& table);
void registerConversion(FuncTable& table);
void registerMath(FuncTable& table);
void registerDefaults(FuncTable& table);
void registerJson(FuncTable& table);
void registerLists(FuncTable& table);
void registerDicts(FuncTable& table);
void registerReflect(FuncTable& table);
void registerPaths(FuncTable& table);
void registerEnv(FuncTable& table);
void registerDates(FuncTable& table);
void registerRandom(FuncTable& table);
void registerEncoding(FuncTable& table);
void registerHashes(FuncTable& table);
void registerCrypto(FuncTable& table);
void registerCertificates(FuncTable& table);
void registerUuid(FuncTable& table);
void registerSemver(FuncTable& table);
void registerRegex(FuncTable& table);
void registerUrls(FuncTable& table);
void registerNet(FuncTable& table);

// The library's list-of-text conversion (nil items dropped; a non-list is one item).
std::vector<std::string> toStringList(const Value& v);

}  // namespace ostra::tmpl::funcs
