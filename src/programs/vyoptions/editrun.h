// The editor of a table run from a script, one command a line on standard input, for runs
// without an operator (tests, scripts beside a running plant). Every command is answered on
// standard output by "VYOPTIONS-DONE <command>: <result>"; questions show as
// "VYOPTIONS-MESSAGE #<number> <text>" and take the answers given by "answer" commands (1 when
// none is left); the other user's changes show as "VYOPTIONS-INTERIM <field: read / stored /
// edited>; ...".
//
//   go N | set FIELD=VALUE | add | delete | save | revert | close | show | count
//   answer N[,N...]       answers for the next questions
//   keep FIELD[,FIELD...] the next interim dialog clears these boxes (keeps the other user's value)
//   cancel-interim        the next interim dialog is cancelled
//   quit                  ends; what is still pending is settled as at a window's end
#pragma once

#include <iosfwd>
#include <string>

#include "maintenance/env.h"

namespace vy::vyoptions {

// Returns 0 when every command ran, 1 when the table could not be opened.
int run_editor_script(maintenance::Env& env, const std::string& table, std::istream& in, std::ostream& out);

}  // namespace vy::vyoptions
