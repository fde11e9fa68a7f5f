/*
 * Passes the caller's table to the date, random, encoding, hash and other groups in turn. The
 * groups are declared here and not through a header, so each parameter list must match its
 * definition or the program does not link.
 */
#include "internal/template/funcs/groups.hpp"

namespace ostra::tmpl::funcs {

// Each group lives in its own file.
void registerDates(FuncTable& table);
void registerRandom(FuncTable& table);
void registerEncoding(FuncTable& table);
void registerHashes(FuncTable& table);
void registerCrypto(FuncTable& table);
void registerUuid(FuncTable& table);
void registerSemver(FuncTable& table);
void registerRegex(FuncTable& table);
void registerUrls(FuncTable& table);
void registerNet(FuncTable& table);

void registerGroupsB(FuncTable& table) {
    registerDates(table);
    registerRandom(table);
    registerEncoding(table);
    registerHashes(table);
    registerCrypto(table);
    registerUuid(table);
    registerSemver(table);
    registerRegex(table);
    registerUrls(table);
    registerNet(table);
}

}  // namespace ostra::tmpl::funcs
