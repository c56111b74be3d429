// The nodes of the tree and the xBase rules of the operators.
#include <cmath>
#include <cstdint>

#include "platform/expr/node.h"

namespace vy::expr {

namespace {

constexpr int64_t kMsPerDay = DateTime::kMsPerDay;

int sign(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

bool isDay(const Value& v) { return v.type() == 'D' || v.type() == 'T'; }

// Text compared byte by byte, the shorter one padded with blanks (trailing blanks do not count).
int compareBlankPadded(std::string_view a, std::string_view b) {
  for (size_t i = 0, n = std::max(a.size(), b.size()); i < n; ++i) {
    unsigned char x = i < a.size() ? a[i] : ' ', y = i < b.size() ? b[i] : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The left text as far as the right one goes: "abc" equals "ab", "ab" is below "ab ".
int compareAsFarAsRight(std::string_view a, std::string_view b) {
  int c = a.substr(0, b.size()).compare(b);  // char_traits<char> compares as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare(const Value& a, const Value& b, bool exact) {
  if (a.isText() && b.isText()) {
    return exact ? compareBlankPadded(a.asText(), b.asText()) : compareAsFarAsRight(a.asText(), b.asText());
  }
  if (a.isNumeric() && b.isNumeric()) {
    if (a.type() == 'Y' && b.type() == 'Y') return sign(a.asCurrency(), b.asCurrency());
    return sign(a.asNumber(), b.asNumber());
  }
  if (isDay(a) && isDay(b)) {
    DateTime x = a.asDateTime(), y = b.asDateTime();
    return sign(int64_t{x.jd} * kMsPerDay + x.ms, int64_t{y.jd} * kMsPerDay + y.ms);
  }
  if (a.type() == 'L' && b.type() == 'L') return sign(a.asLogical(), b.asLogical());
  throw XbaseError(err::kTypeMismatch, "", "Operator/operand type mismatch");
}

namespace detail {

void fail(int code, const std::string& what, std::string item) {
  throw XbaseError(code, std::move(item), what);
}

void invalidDate() { fail(err::kInvalidDate, "Date/Datetime evaluated to an invalid value"); }

Value currencyOf(double n) {
  double units = std::round(n * 10000.0);
  if (!(std::fabs(units) < 9.2e18)) fail(err::kNumericOverflow, "Numeric overflow");
  return Value::currency(static_cast<int64_t>(units));
}

namespace {

[[noreturn]] void mismatch() { fail(err::kTypeMismatch, "Operator/operand type mismatch"); }

Value checkedText(std::string s) {
  if (s.size() > kMaxText) fail(err::kStringTooLong, "String is too long to fit");
  return Value::text(std::move(s));
}

Value numeric(double r, const Value& a, const Value& b) {
  if (a.type() == 'Y' || b.type() == 'Y') return currencyOf(r);
  return Value::number(r);
}

// A day moved by `amount` days (a date) or seconds (a date-time). The sum is taken in doubles,
// exact at these magnitudes, so that no amount can wrap into a valid-looking day.
Value shiftDay(const Value& day, double amount) {
  if (day.type() == 'D') {
    Date d = day.asDate();
    if (d.empty()) return day;
    double jd = d.jd + std::round(amount);
    if (!(jd >= Date::kFirstDay && jd <= Date::kLastDay)) invalidDate();
    return Value::date({static_cast<int32_t>(jd)});
  }
  DateTime t = day.asDateTime();
  if (t.empty()) return day;
  double ms = static_cast<double>(t.jd) * kMsPerDay + t.ms + std::round(amount * 1000.0);
  if (!(ms >= double{Date::kFirstDay} * kMsPerDay && ms < (double{Date::kLastDay} + 1) * kMsPerDay)) invalidDate();
  auto whole = static_cast<int64_t>(ms);
  return Value::dateTime({static_cast<int32_t>(whole / kMsPerDay), static_cast<int32_t>(whole % kMsPerDay)});
}

Value dayDifference(const Value& a, const Value& b) {
  if (a.type() != b.type()) mismatch();
  if (a.type() == 'D') {
    Date x = a.asDate(), y = b.asDate();
    return Value::number(x.empty() || y.empty() ? 0 : x.jd - y.jd);
  }
  DateTime x = a.asDateTime(), y = b.asDateTime();
  if (x.empty() || y.empty()) return Value::number(0);
  return Value::number(static_cast<double>((int64_t{x.jd} - y.jd) * kMsPerDay + x.ms - y.ms) / 1000.0);
}

Value add(Value& a, const Value& b) {
  if (a.isText() && b.isText()) {
    std::string s = a.takeText();
    s += b.asText();
    return checkedText(std::move(s));
  }
  if (a.isNumeric() && b.isNumeric()) return numeric(a.asNumber() + b.asNumber(), a, b);
  if (isDay(a) && b.isNumeric()) return shiftDay(a, b.asNumber());
  if (a.isNumeric() && isDay(b)) return shiftDay(b, a.asNumber());
  mismatch();
}

// Text minus text: the left's trailing blanks move to the end of the result.
Value subtract(Value& a, const Value& b) {
  if (a.isText() && b.isText()) {
    std::string s = a.takeText();
    size_t kept = s.find_last_not_of(' ') + 1, blanks = s.size() - kept;
    s.resize(kept);
    s += b.asText();
    s.append(blanks, ' ');
    return checkedText(std::move(s));
  }
  if (a.isNumeric() && b.isNumeric()) return numeric(a.asNumber() - b.asNumber(), a, b);
  if (isDay(a) && b.isNumeric()) return shiftDay(a, -b.asNumber());
  if (isDay(a) && isDay(b)) return dayDifference(a, b);
  mismatch();
}

Value arithmetic(Op op, const Value& a, const Value& b) {
  if (!a.isNumeric() || !b.isNumeric()) mismatch();
  double x = a.asNumber(), y = b.asNumber();
  switch (op) {
    case Op::Mul:
      return numeric(x * y, a, b);
    case Op::Div:
      if (y == 0) fail(err::kDivisionByZero, "Division by zero");
      return numeric(x / y, a, b);
    case Op::Mod:
      if (y == 0) fail(err::kDivisionByZero, "Division by zero");
      return numeric(x - y * std::floor(x / y), a, b);  // the sign of the divisor, as MOD()
    default:
      return Value::number(std::pow(x, y));
  }
}

bool contains(const Value& a, const Value& b) {
  if (!a.isText() || !b.isText()) mismatch();
  return !a.asText().empty() && b.asText().find(a.asText()) != std::string::npos;
}

bool relation(Op op, const Value& a, const Value& b, bool exact) {
  switch (op) {
    case Op::Contains:
      return contains(a, b);
    case Op::ExactEq:
      return compare(a, b, true) == 0;
    case Op::Eq:
      return compare(a, b, exact) == 0;
    case Op::Ne:
      return compare(a, b, exact) != 0;
    case Op::Lt:
      return compare(a, b, exact) < 0;
    case Op::Le:
      return compare(a, b, exact) <= 0;
    case Op::Gt:
      return compare(a, b, exact) > 0;
    default:
      return compare(a, b, exact) >= 0;
  }
}

char nullType(Op op, const Value& a, const Value& b) {
  if (op >= Op::Eq) return 'L';
  if (op == Op::Add || op == Op::Sub) {
    if (a.isText() || b.isText()) return 'C';
    if (isDay(a) && isDay(b)) return 'N';
    if (isDay(a) || isDay(b)) return isDay(a) ? a.type() : b.type();
  }
  return 'N';
}

class Constant : public Node {
 public:
  explicit Constant(Value v) : v_(std::move(v)) {}
  Value eval(Context&) const override { return v_; }
  const Value* literal() const override { return &v_; }

 private:
  Value v_;
};

class Field : public Node {
 public:
  explicit Field(int slot) : slot_(slot) {}
  Value eval(Context& ctx) const override { return ctx.fieldValue(slot_); }

 private:
  int slot_;
};

class Variable : public Node {
 public:
  Variable(std::string name, std::string shown) : name_(std::move(name)), shown_(std::move(shown)) {}
  Value eval(Context& ctx) const override {
    if (auto v = ctx.variable(name_)) return *std::move(v);
    fail(err::kVariableNotFound, "Variable '" + shown_ + "' is not found", shown_);
  }

 private:
  std::string name_, shown_;
};

class Missing : public Node {
 public:
  explicit Missing(std::string shown) : shown_(std::move(shown)) {}
  Value eval(Context&) const override {
    fail(err::kVariableNotFound, "Variable '" + shown_ + "' is not found", shown_);
  }

 private:
  std::string shown_;
};

class Negate : public Node {
 public:
  Negate(NodePtr operand, bool minus) : operand_(std::move(operand)), minus_(minus) { above(*operand_); }
  Value eval(Context& ctx) const override {
    Value v = operand_->eval(ctx);
    if (v.isNull()) return Value::null(v.type() == 'Y' ? 'Y' : 'N');
    if (!v.isNumeric()) mismatch();
    if (!minus_) return v;
    if (v.type() != 'Y') return Value::number(-v.asNumber());
    if (v.asCurrency() == INT64_MIN) fail(err::kNumericOverflow, "Numeric overflow");
    return Value::currency(-v.asCurrency());
  }

 private:
  NodePtr operand_;
  bool minus_;
};

// Logical value of an operand: 1 true, 0 false, -1 null.
int truth(const Value& v) {
  if (v.type() != 'L' && !(v.isNull() && v.type() == 'X')) mismatch();
  return v.isNull() ? -1 : v.asLogical();
}

Value fromTruth(int t) { return t < 0 ? Value::null('L') : Value::logical(t == 1); }

class Not : public Node {
 public:
  explicit Not(NodePtr operand) : operand_(std::move(operand)) { above(*operand_); }
  Value eval(Context& ctx) const override {
    int t = truth(operand_->eval(ctx));
    return fromTruth(t < 0 ? t : !t);
  }

 private:
  NodePtr operand_;
};

// AND and OR stop at the operand that decides; a null decides nothing.
class Junction : public Node {
 public:
  Junction(NodePtr left, NodePtr right, bool isAnd)
      : left_(std::move(left)), right_(std::move(right)), decisive_(isAnd ? 0 : 1) {
    above(*left_), above(*right_);
  }
  Value eval(Context& ctx) const override {
    int a = truth(left_->eval(ctx));
    if (a == decisive_) return fromTruth(a);
    int b = truth(right_->eval(ctx));
    if (b == decisive_) return fromTruth(b);
    return fromTruth(a < 0 || b < 0 ? -1 : a);
  }

 private:
  NodePtr left_, right_;
  int decisive_;
};

// An operand's value: a literal's in place, otherwise evaluated into `store`.
const Value& operand(const Node& n, Value& store, Context& ctx) {
  if (const Value* v = n.literal()) return *v;
  return store = n.eval(ctx);
}

class Binary : public Node {
 public:
  Binary(Op op, NodePtr left, NodePtr right) : op_(op), left_(std::move(left)), right_(std::move(right)) {
    above(*left_), above(*right_);
  }
  Value eval(Context& ctx) const override {
    Value left, right;
    if (op_ == Op::Add || op_ == Op::Sub) {  // these build on the left operand's text
      left = left_->eval(ctx);
      const Value& b = operand(*right_, right, ctx);
      if (left.isNull() || b.isNull()) return Value::null(nullType(op_, left, b));
      return op_ == Op::Add ? add(left, b) : subtract(left, b);
    }
    const Value& a = operand(*left_, left, ctx);
    const Value& b = operand(*right_, right, ctx);
    if (a.isNull() || b.isNull()) return Value::null(nullType(op_, a, b));
    if (op_ <= Op::Pow) return arithmetic(op_, a, b);
    return Value::logical(relation(op_, a, b, ctx.exact()));
  }

 private:
  Op op_;
  NodePtr left_, right_;
};

class Iif : public Node {
 public:
  Iif(NodePtr cond, NodePtr then, NodePtr otherwise)
      : cond_(std::move(cond)), then_(std::move(then)), otherwise_(std::move(otherwise)) {
    above(*cond_), above(*then_), above(*otherwise_);
  }
  Value eval(Context& ctx) const override {
    return truth(cond_->eval(ctx)) == 1 ? then_->eval(ctx) : otherwise_->eval(ctx);
  }

 private:
  NodePtr cond_, then_, otherwise_;
};

}  // namespace

NodePtr constant(Value v) { return std::make_unique<Constant>(std::move(v)); }
NodePtr field(int slot) { return std::make_unique<Field>(slot); }
NodePtr variable(std::string name, std::string shown) {
  return std::make_unique<Variable>(std::move(name), std::move(shown));
}
NodePtr missing(std::string shown) { return std::make_unique<Missing>(std::move(shown)); }
NodePtr negate(NodePtr operand, bool minus) { return std::make_unique<Negate>(std::move(operand), minus); }
NodePtr logicalNot(NodePtr operand) { return std::make_unique<Not>(std::move(operand)); }
NodePtr logicalAnd(NodePtr l, NodePtr r) { return std::make_unique<Junction>(std::move(l), std::move(r), true); }
NodePtr logicalOr(NodePtr l, NodePtr r) { return std::make_unique<Junction>(std::move(l), std::move(r), false); }
NodePtr binary(Op op, NodePtr l, NodePtr r) { return std::make_unique<Binary>(op, std::move(l), std::move(r)); }
NodePtr iif(NodePtr c, NodePtr t, NodePtr o) {
  return std::make_unique<Iif>(std::move(c), std::move(t), std::move(o));
}

}  // namespace detail
}  // namespace vy::expr
