#pragma once
// Registration of the function library's groups, one file per group.

#include "internal/template/func.hpp"

namespace ostra::tmpl::funcs {

// strings, conversion, math, defaults, lists, dicts, type inspection, JSON, paths, env
void registerGroupsA(FuncTable& table);
// dates, random, encoding, hashes, crypto, UUIDs, semver, regex, URLs, net
void registerGroupsB(FuncTable& table);

}  // namespace ostra::tmpl::funcs
