// The parsed form of an expression: a tree of nodes, each evaluating itself against a Context.
// Internal to the expression language.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/expression.h"

namespace vy::expr::detail {

class Node {
 public:
  virtual ~Node() = default;
  virtual Value eval(Context& ctx) const = 0;
  // The value of a literal, which operators read in place instead of copying.
  virtual const Value* literal() const { return nullptr; }
  // Levels from this node down to its deepest leaf: how deep its evaluation recurses.
  int height() const { return height_; }

 protected:
  void above(const Node& child) { height_ = std::max(height_, child.height_ + 1); }

 private:
  int height_ = 1;
};
using NodePtr = std::unique_ptr<Node>;

// An error while evaluating; Expression::evaluate adds the expression text.
[[noreturn]] void fail(int code, const std::string& what, std::string item = {});
// Error 2034: a date or date-time outside the years 1 to 9999.
[[noreturn]] void invalidDate();
// A currency value of n, or error 39 when n is no number or beyond the currency range.
Value currencyOf(double n);

// Operators. Text beyond this length is refused (error 1903) so that no expression can grow
// a value without bound.
constexpr size_t kMaxText = 16'777'184;

// Arithmetic first, then the relations: the operators test ranges of this order.
enum class Op { Add, Sub, Mul, Div, Mod, Pow, Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains };

NodePtr constant(Value v);
NodePtr field(int slot);
// A memory value looked up at each evaluation; `shown` is the name for error 12.
NodePtr variable(std::string name, std::string shown);
// A qualified name that is no field: error 12 at evaluation.
NodePtr missing(std::string shown);
NodePtr negate(NodePtr operand, bool minus);
NodePtr logicalNot(NodePtr operand);
NodePtr logicalAnd(NodePtr left, NodePtr right);
NodePtr logicalOr(NodePtr left, NodePtr right);
NodePtr binary(Op op, NodePtr left, NodePtr right);
NodePtr iif(NodePtr cond, NodePtr then, NodePtr otherwise);

// Functions, looked up by upper-cased name or its abbreviation of four letters or more.
using Args = std::span<Value>;
struct Function {
  std::string_view name;
  int minArgs, maxArgs;
  char result;         // type letter of a null result; 'X' when it follows the arguments
  bool takesNull;      // false: any null argument gives a null result without a call
  Value (*impl)(Args args, Context& ctx);
};
// nullptr when the name is unknown. No two names share their first four letters unless one
// of them is exactly those four (DATE, DATETIME), so an abbreviation names one function.
const Function* findFunction(std::string_view upperName);
// False for the functions that read the clock or the record state: outside the restricted form.
bool isPure(const Function& fn);
NodePtr call(const Function& fn, std::vector<NodePtr> args);

}  // namespace vy::expr::detail
