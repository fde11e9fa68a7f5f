#pragma once
// Per-group registration of the text, number, default, collection, JSON, type, path and
// environment functions, and helpers the groups share.

#include <string>
#include <vector>

#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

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

// The library's list-of-text conversion (nil items dropped; a non-list is one item).
std::vector<std::string> toStringList(const Value& v);

}  // namespace ostra::tmpl::funcs
