// The xBase expression language: index keys, filters and run-time conditions given as text.
//
// An Expression is parsed once, with its field names bound through a Context, and then
// evaluated many times against the same kind of Context (an index rebuild, a filtered scan).
// The language is pure: it reads fields, memory values and record state, and nothing in it
// can run a command, write a value or touch a file. A compiled expression keeps the field slots
// its Context gave it, so it is evaluated against that Context (or one with the same slots);
// copies share the compiled tree, which evaluation never changes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/error.h"
#include "platform/expr/value.h"

namespace vy::expr {

// What an expression sees while it runs: fields of work areas, memory values, record state.
class Context {
 public:
  virtual ~Context() = default;
  // Resolves a field once, at compile time; alias is "" for an unqualified name. Names come
  // upper-cased. Returns a slot >= 0, or -1 when there is no such field (the name may then be
  // a memory value).
  virtual int resolveField(std::string_view alias, std::string_view name) = 0;
  virtual Value fieldValue(int slot) = 0;  // per evaluation
  // A memory value by upper-cased name (without "M."); nullopt when there is none.
  virtual std::optional<Value> variable(std::string_view /*name*/) { return std::nullopt; }
  virtual bool deleted(std::string_view /*alias*/) { return false; }  // DELETED([alias])
  virtual double recno(std::string_view /*alias*/) { return 0; }      // RECNO([alias])
  virtual bool exact() const { return false; }                        // SET EXACT
  virtual DateTime now() const;  // DATE(), TIME(), DATETIME(); local clock by default
  virtual int centuryRollover() const { return 80; }  // two-digit years: 80-99 -> 19xx
};

// A Context without fields: memory values and literals only (templates, tests).
class EmptyContext : public Context {
 public:
  int resolveField(std::string_view, std::string_view) override { return -1; }
  Value fieldValue(int) override { return Value(); }
};

// Bounds of the restricted form, for expressions that come from outside the program (a
// plant's import settings): the text's length, every text value along the way, and the time
// of one evaluation.
struct Restriction {
  size_t maxSource = 1024;
  size_t maxText = 65'536;
  std::chrono::milliseconds maxTime{100};
};

class Expression {
 public:
  Expression() = default;  // an empty expression; evaluates to an untyped null

  // Parses and binds field names through ctx. Throws vy::XbaseError (err::kSyntax, item = the
  // text) whose message names the position and the expression.
  static Expression compile(std::string_view text, Context& ctx);
  // The restricted form: fields of ctx, literals, operators and the pure functions only (none
  // that reads the clock or the record state); a name that is no field is refused, and so is
  // a longer text. Evaluation stops with error 1903 at a text value beyond maxText and with
  // error 2100 once it has run longer than maxTime.
  static Expression compileRestricted(std::string_view text, Context& ctx, const Restriction& limits = {});

  // Throws XbaseError (9 type mismatch, 12 variable not found, ...).
  Value evaluate(Context& ctx) const;

  const std::string& text() const;
  bool empty() const { return !program_; }
  // Whether it calls DELETED() or RECNO(), which read the record state rather than fields.
  bool readsRecordState() const;

  struct Program;  // the parsed tree; opaque to callers

 private:
  std::shared_ptr<const Program> program_;
};

// xBase comparison of two values: <0, 0, >0; `exact` selects the `=` rule for text (SET EXACT)
// and `==` always compares exactly. Throws 9 on a type mismatch. Nulls are not compared here:
// the operators give .NULL. before calling this.
int compare(const Value& a, const Value& b, bool exact);

// A term of a condition's top-level AND chain, for a query planner: its text and, when the
// term is one comparison (=, ==, <, <=, >, >=), its two sides and the operator as written.
struct Conjunct {
  std::string text, left, op, right;
};
// The terms of the condition's top-level AND chain, in order; the whole text as one term when
// an OR stands above them. Throws the syntax errors compile() throws.
std::vector<Conjunct> conjuncts(std::string_view text, Context& ctx);

// Compiles and evaluates once; for one-off conditions.
Value evaluate(std::string_view text, Context& ctx);

}  // namespace vy::expr
