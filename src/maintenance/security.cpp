/*
 * Finds which restriction letters apply to a user on a form, and picks the help topic. The table
 * lookup answers with letters or a logical, and the form-facing routine turns either answer, or a
 * failure to read, into plain letters.
 */
#include "maintenance/security.h"

#include <cctype>

#include "frame/folder.h"
#include "frame/markers.h"
#include "platform/expr/error.h"
#include "platform/table/table.h"
#include "platform/text/text.h"

namespace vy::maintenance {

namespace {

using text::trim;
using text::upper;

// The cast matters: isalnum is undefined for a negative char.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// For "link" in "VYLINK[A]LINK[CD]" the first hit follows a "Y" and is passed over; the second
// follows "]" and gives "CD". Only the given name is raised to upper case, so `restrprog` must
// already hold its names that way.
std::string restrictions_of(const std::string& restrprog, const std::string& given) {
  const std::string name = upper(trim(given));
  if (name.empty()) return "";
  const std::string token = name + "[";
  for (size_t at = restrprog.find(token); at != std::string::npos; at = restrprog.find(token, at + 1)) {
    if (at > 0 && name_char(restrprog[at - 1])) continue;  // inside a longer name
    const size_t from = at + token.size();
    const size_t end = restrprog.find(']', from);
    if (end == std::string::npos) return "";
    std::string letters = restrprog.substr(from, end - from);
    for (char& c : letters)
      if (c == '[') c = ' ';
    return trim(letters);
  }
  return "";
}

Rights checksecurity(Env& env, const std::string& mformname) {
  if (env.settings.get("VyCommon", "DisableSecurityCheck", "T", "ini") == "T") return std::string();
  // A second, read-only open of its own leaves any other use of the table alone.
  auto t = table::Table::open(frame::resolve(env.p.datadir, "securtbl.dbf"), {.readOnly = true, .withoutIndex = true});
  const int user = t->fieldIndex("USERNAME"), prog = t->fieldIndex("RESTRPROG");
  const size_t hash = env.p.identity.find('#');
  // The user name is what follows the first "#" of the identity, or all of it without one.
  const std::string me = upper(trim(hash == std::string::npos ? env.p.identity : env.p.identity.substr(hash + 1)));
  int live = 0;
  std::string rec;
  for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
    if (table::Table::deleted(rec)) continue;
    ++live;
    // The first live row of the user decides. Without either column no row can match, so live rows
    // then give false.
    if (user >= 0 && prog >= 0 && upper(trim(t->value(rec, user).asText())) == me)
      return restrictions_of(t->value(rec, prog).asText(), mformname);
  }
  return live == 0;
}

std::string user_restrictions(Env& env, const std::string& mformname) {
  constexpr const char* kNoChanges = "C";
  // Tested before the file, so a missing table restricts nobody while the lookup is off.
  if (env.settings.get("VyCommon", "DisableSecurityCheck", "T", "ini") == "T") return {};
  if (!frame::file_exists(env.p.datadir, "securtbl.dbf")) return kNoChanges;
  try {
    const Rights r = checksecurity(env, mformname);
    if (const bool* none_kept = std::get_if<bool>(&r)) return *none_kept ? std::string() : kNoChanges;
    return std::get<std::string>(r);
  } catch (const XbaseError&) {
    return kNoChanges;  // a rights table that cannot be read grants nothing
  }
}

int vyhelp(Env& env, bool startend, int current_topic) {
  if (!frame::file_exists(env.p.datadir, "VyHelp.hlp")) return current_topic;
  if (startend) return 1000;
  // On ending, the topic is kept when the command line contains VYLINK and cleared otherwise.
  return upper(env.p.mcommandline).find("VYLINK") != std::string::npos ? current_topic : 0;
}

}  // namespace vy::maintenance
