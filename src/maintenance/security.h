// The user-rights lookup (`checksecurity`) and the help switch (`vyhelp`).
//
// `securtbl` holds per user name the restrictions `restrprog`: program names in upper case,
// each followed by "[" and the restriction letters up to "]" (A no adding, D no deleting,
// R no recalling, C no changes). A name counts only as a whole token followed by "[", so
// "LINK" does not match inside "VYLINK[". The lookup is off while `VyCommon` /
// `DisableSecurityCheck` is "T", its default: then every user has every right.
#pragma once

#include <string>
#include <variant>

#include "maintenance/env.h"

namespace vy::maintenance {

// Letters (possibly empty), or a logical: false when `securtbl` has live rows but none for
// this user, true when it has no live rows.
using Rights = std::variant<std::string, bool>;

// The letters after `name[` in `restrprog` up to the next "]", any "[" in them a blank,
// trimmed; "" when the name is not there as a token or no "]" follows.
std::string restrictions_of(const std::string& restrprog, const std::string& name);

Rights checksecurity(Env& env, const std::string& mformname);

// The restriction letters a form of `mformname` applies, failing closed: with the lookup on, a
// user without a row in a table that keeps rows, or a missing `securtbl`, may change nothing
// ("C"); a table that keeps no rows restricts nobody.
std::string user_restrictions(Env& env, const std::string& mformname);

// `vyhelp(startend)`: the help topic the program's context help opens, 1000 while a program
// runs, 0 when cleared; nothing changes without VyHelp.hlp in the data folder.
int vyhelp(Env& env, bool startend, int current_topic);

}  // namespace vy::maintenance
