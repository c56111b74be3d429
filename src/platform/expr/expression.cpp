// Parsing: a hand-written scanner and a recursive-descent parser over the xBase precedence
// levels, from the loosest: OR, AND, NOT, relations, + -, * / %, ** ^, unary + -.
#include "platform/expr/expression.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/expr/format.h"
#include "platform/expr/node.h"
#include "platform/text/text.h"

namespace vy::expr {

using namespace detail;

struct Expression::Program {
  std::string text;
  NodePtr root;
  std::optional<Restriction> limits;
  bool recordState = false;  // calls DELETED() or RECNO()
};

namespace {

enum class Tok { End, Literal, Name, LParen, RParen, Comma, Dot, Arrow, Op, Not, And, Or };

struct Token {
  Tok kind = Tok::End;
  size_t pos = 0;  // offset in the text
  std::string_view text;
  Op op = Op::Add;
  Value value;
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

using text::upper;

struct Symbol {
  std::string_view text;
  Tok kind;
  Op op;
};

// Longest first, so that "**" wins over "*" and "<=" over "<".
constexpr Symbol kSymbols[] = {
    {"**", Tok::Op, Op::Pow}, {"==", Tok::Op, Op::ExactEq}, {"<>", Tok::Op, Op::Ne},
    {"!=", Tok::Op, Op::Ne},  {"<=", Tok::Op, Op::Le},      {">=", Tok::Op, Op::Ge},
    {"->", Tok::Arrow, {}},   {"+", Tok::Op, Op::Add},      {"-", Tok::Op, Op::Sub},
    {"*", Tok::Op, Op::Mul},  {"/", Tok::Op, Op::Div},      {"%", Tok::Op, Op::Mod},
    {"^", Tok::Op, Op::Pow},  {"=", Tok::Op, Op::Eq},       {"#", Tok::Op, Op::Ne},
    {"<", Tok::Op, Op::Lt},   {">", Tok::Op, Op::Gt},       {"$", Tok::Op, Op::Contains},
    {"!", Tok::Not, {}},      {"(", Tok::LParen, {}},       {")", Tok::RParen, {}},
    {",", Tok::Comma, {}},
};

struct DottedWord {
  std::string_view word;
  Tok kind;
  Value value;
};

const DottedWord kDotted[] = {
    {"T", Tok::Literal, Value::logical(true)},  {"Y", Tok::Literal, Value::logical(true)},
    {"F", Tok::Literal, Value::logical(false)}, {"N", Tok::Literal, Value::logical(false)},
    {"NULL", Tok::Literal, Value::null()},      {"AND", Tok::And, {}},
    {"OR", Tok::Or, {}},                        {"NOT", Tok::Not, {}},
};

// Bounds so that no text can exhaust the stack: the nesting the parser recurses through, and
// the height of the tree evaluation recurses through (a chain "a+b+c..." nests nothing but
// is as deep as it is long).
constexpr int kMaxDepth = 200;
constexpr int kMaxHeight = 1000;

// The limits of the restricted evaluation running on this thread; none for the others.
struct Budget {
  size_t maxText;
  std::chrono::steady_clock::time_point deadline;
};
thread_local const Budget* tBudget = nullptr;

// Checks the budget after each operator and call of a restricted expression.
class Guard : public Node {
 public:
  explicit Guard(NodePtr inner) : inner_(std::move(inner)) { above(*inner_); }
  Value eval(Context& ctx) const override {
    Value v = inner_->eval(ctx);
    if (tBudget) {
      if (v.isText() && v.asText().size() > tBudget->maxText) fail(err::kStringTooLong, "String is too long to fit");
      if (std::chrono::steady_clock::now() > tBudget->deadline) fail(err::kTimeLimit, "Expression ran too long");
    }
    return v;
  }

 private:
  NodePtr inner_;
};

class Parser {
 public:
  Parser(std::string_view text, Context& ctx, bool restricted) : s_(text), ctx_(ctx), restricted_(restricted) {
    advance();
  }

  NodePtr parse() {
    if (tok_.kind == Tok::End) error(tok_.pos, "empty expression");
    NodePtr root = orExpr();
    if (tok_.kind != Tok::End) unexpected();
    return root;
  }

  // The terms of a top-level AND chain; the whole text as one term when it is not one.
  std::vector<Conjunct> conjuncts() {
    if (tok_.kind == Tok::End) error(tok_.pos, "empty expression");
    std::vector<Conjunct> terms;
    for (;;) {
      terms.push_back(term());
      if (tok_.kind != Tok::And) break;
      advance();
    }
    if (tok_.kind == Tok::End) return terms;
    // An OR above the chain keeps the text whole; the rest is checked as parse() would.
    while (tok_.kind == Tok::Or) advance(), andExpr();
    if (tok_.kind != Tok::End) unexpected();
    return {Conjunct{std::string(s_), "", "", ""}};
  }

  bool recordState() const { return recordState_; }

 private:
  [[noreturn]] void error(size_t pos, const std::string& detail) {
    throw XbaseError(err::kSyntax, std::string(s_),
                     "Syntax error at position " + std::to_string(pos + 1) + " (" + detail +
                         ") in expression: " + std::string(s_));
  }
  [[noreturn]] void unexpected() {
    error(tok_.pos, tok_.kind == Tok::End ? "unexpected end" : "unexpected '" + std::string(tok_.text) + "'");
  }

  // ---- scanner ----

  // A dotted word (.T., .AND. ...) at i, or nullptr.
  const DottedWord* dottedAt(size_t i, size_t& length) const {
    size_t j = i + 1;
    while (j < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j]))) ++j;
    if (j == i + 1 || j >= s_.size() || s_[j] != '.') return nullptr;
    std::string word = upper(s_.substr(i + 1, j - i - 1));
    for (const DottedWord& d : kDotted)
      if (d.word == word) {
        length = j - i + 1;
        return &d;
      }
    return nullptr;
  }

  void advance() {
    bool afterName = tok_.kind == Tok::Name;
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    tok_ = Token{};
    tok_.pos = i_;
    if (i_ >= s_.size()) return;
    char c = s_[i_];
    size_t length = 0;
    if (c == '.') {
      if (const DottedWord* d = dottedAt(i_, length)) {
        tok_.kind = d->kind;
        tok_.value = d->value;
        return take(length);
      }
      if (afterName && i_ + 1 < s_.size() && isNameStart(s_[i_ + 1])) {
        tok_.kind = Tok::Dot;
        return take(1);
      }
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))))
      return number();
    if (isNameStart(c)) return name();
    if (c == '"' || c == '\'' || c == '[') return quoted(c == '[' ? ']' : c);
    if (c == '{') return dateLiteral();
    for (const Symbol& sym : kSymbols)
      if (s_.substr(i_).starts_with(sym.text)) {
        tok_.kind = sym.kind;
        tok_.op = sym.op;
        return take(sym.text.size());
      }
    error(i_, "unexpected character '" + std::string(1, c) + "'");
  }

  void take(size_t length) {
    tok_.text = s_.substr(i_, length);
    i_ += length;
  }

  void number() {
    size_t j = i_;
    auto digits = [&] {
      while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j;
    };
    digits();
    size_t dotted = 0;
    if (j < s_.size() && s_[j] == '.' && !dottedAt(j, dotted)) ++j, digits();
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) j = k, digits();
    }
    tok_.kind = Tok::Literal;
    tok_.value = Value::number(std::strtod(std::string(s_.substr(i_, j - i_)).c_str(), nullptr));
    take(j - i_);
  }

  void name() {
    size_t j = i_;
    while (j < s_.size() && isNameChar(s_[j])) ++j;
    std::string word = upper(s_.substr(i_, j - i_));
    tok_.kind = word == "AND" ? Tok::And : word == "OR" ? Tok::Or : word == "NOT" ? Tok::Not : Tok::Name;
    take(j - i_);
  }

  void quoted(char close) {
    size_t end = s_.find(close, i_ + 1);
    if (end == std::string_view::npos) error(i_, "unterminated text");
    tok_.kind = Tok::Literal;
    tok_.value = Value::text(std::string(s_.substr(i_ + 1, end - i_ - 1)));
    take(end - i_ + 1);
  }

  void dateLiteral() {
    size_t end = s_.find('}', i_ + 1);
    if (end == std::string_view::npos) error(i_, "unterminated date");
    tok_.kind = Tok::Literal;
    if (!parseDateTime(s_.substr(i_ + 1, end - i_ - 1), ctx_.centuryRollover(), tok_.value))
      error(i_, "invalid date");
    take(end - i_ + 1);
  }

  // ---- parser ----

  // One operand of AND, as notExpr() reads it, noting a single comparison's sides.
  Conjunct term() {
    static constexpr std::pair<Op, std::string_view> kComparisons[] = {
        {Op::Eq, "="}, {Op::ExactEq, "=="}, {Op::Lt, "<"}, {Op::Le, "<="}, {Op::Gt, ">"}, {Op::Ge, ">="}};
    const size_t start = tok_.pos;
    const auto piece = [&](size_t from) { return std::string(text::trim(s_.substr(from, tok_.pos - from))); };
    Conjunct c;
    if (tok_.kind == Tok::Not) {
      notExpr();
    } else {
      sum();
      const std::string left = piece(start);
      if (atOp({Op::Eq, Op::ExactEq, Op::Ne, Op::Lt, Op::Le, Op::Gt, Op::Ge, Op::Contains})) {
        const Op op = tok_.op;
        advance();
        const size_t right = tok_.pos;
        sum();
        const bool single = !atOp({Op::Eq, Op::ExactEq, Op::Ne, Op::Lt, Op::Le, Op::Gt, Op::Ge, Op::Contains});
        for (const auto& [known, spelled] : kComparisons)
          if (single && known == op) c.left = left, c.op = spelled, c.right = piece(right);
        while (!single && atOp({Op::Eq, Op::ExactEq, Op::Ne, Op::Lt, Op::Le, Op::Gt, Op::Ge, Op::Contains}))
          advance(), sum();
      }
    }
    c.text = piece(start);
    return c;
  }

  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.error(p.tok_.pos, "nested too deeply");
    }
    ~Nest() { --p.depth_; }
  };

  NodePtr bounded(NodePtr n) {
    if (n->height() > kMaxHeight) error(tok_.pos, "expression too complex");
    if (restricted_) return std::make_unique<Guard>(std::move(n));
    return n;
  }

  bool atOp(std::initializer_list<Op> ops) const {
    if (tok_.kind != Tok::Op) return false;
    for (Op op : ops)
      if (tok_.op == op) return true;
    return false;
  }

  NodePtr orExpr() {
    NodePtr left = andExpr();
    while (tok_.kind == Tok::Or) advance(), left = bounded(logicalOr(std::move(left), andExpr()));
    return left;
  }

  NodePtr andExpr() {
    NodePtr left = notExpr();
    while (tok_.kind == Tok::And) advance(), left = bounded(logicalAnd(std::move(left), notExpr()));
    return left;
  }

  NodePtr notExpr() {
    Nest nest(*this);
    if (tok_.kind != Tok::Not) return relation();
    advance();
    return bounded(logicalNot(notExpr()));
  }

  NodePtr relation() {
    NodePtr left = sum();
    while (atOp({Op::Eq, Op::ExactEq, Op::Ne, Op::Lt, Op::Le, Op::Gt, Op::Ge, Op::Contains})) {
      Op op = tok_.op;
      advance();
      left = bounded(binary(op, std::move(left), sum()));
    }
    return left;
  }

  NodePtr sum() {
    NodePtr left = product();
    while (atOp({Op::Add, Op::Sub})) {
      Op op = tok_.op;
      advance();
      left = bounded(binary(op, std::move(left), product()));
    }
    return left;
  }

  NodePtr product() {
    NodePtr left = power();
    while (atOp({Op::Mul, Op::Div, Op::Mod})) {
      Op op = tok_.op;
      advance();
      left = bounded(binary(op, std::move(left), power()));
    }
    return left;
  }

  NodePtr power() {
    NodePtr left = unary();
    while (atOp({Op::Pow})) advance(), left = bounded(binary(Op::Pow, std::move(left), unary()));
    return left;
  }

  NodePtr unary() {
    Nest nest(*this);
    if (!atOp({Op::Add, Op::Sub})) return primary();
    bool minus = tok_.op == Op::Sub;
    advance();
    return bounded(negate(unary(), minus));
  }

  NodePtr primary() {
    switch (tok_.kind) {
      case Tok::Literal: {
        NodePtr n = constant(std::move(tok_.value));
        advance();
        return n;
      }
      case Tok::LParen: {
        advance();
        NodePtr inner = orExpr();
        expect(Tok::RParen, "')'");
        return inner;
      }
      case Tok::Not:  // "x = !y": a negation where an operand stands
        return notExpr();
      case Tok::Name:
        return reference();
      default:
        unexpected();
    }
  }

  void expect(Tok kind, const char* what) {
    if (tok_.kind != kind) error(tok_.pos, std::string("expected ") + what);
    advance();
  }

  NodePtr reference() {
    Token first = tok_;
    std::string name = upper(first.text);
    advance();
    if (tok_.kind == Tok::LParen) return callOf(first, name);
    if (tok_.kind != Tok::Dot && tok_.kind != Tok::Arrow) return bind("", name);
    advance();
    if (tok_.kind != Tok::Name) error(tok_.pos, "expected a field name");
    std::string member = upper(tok_.text);
    advance();
    return bind(name, member);
  }

  // M.name is always a memory value; other names are fields when the context knows them.
  NodePtr bind(const std::string& alias, const std::string& name) {
    if (restricted_ && alias == "M") error(tok_.pos, "memory values are not allowed");
    if (alias == "M") return variable(name, "M." + name);
    if (int slot = ctx_.resolveField(alias, name); slot >= 0) return field(slot);
    if (restricted_) error(tok_.pos, "unknown field " + (alias.empty() ? name : alias + "." + name));
    if (alias.empty()) return variable(name, name);
    return missing(alias + "." + name);
  }

  NodePtr callOf(const Token& at, const std::string& name) {
    const Function* fn = findFunction(name);
    if (!fn && name != "IIF") error(at.pos, "unknown function " + name);
    if (fn && restricted_ && !isPure(*fn)) error(at.pos, "function " + std::string(fn->name) + " is not allowed");
    if (fn && (fn->name == "DELETED" || fn->name == "RECNO")) recordState_ = true;
    advance();  // past "("
    std::vector<NodePtr> args;
    if (tok_.kind != Tok::RParen) {
      args.push_back(orExpr());
      while (tok_.kind == Tok::Comma) advance(), args.push_back(orExpr());
    }
    expect(Tok::RParen, "',' or ')'");
    int count = static_cast<int>(args.size());
    if (!fn) {
      if (count != 3) error(at.pos, "IIF takes 3 arguments");
      return bounded(iif(std::move(args[0]), std::move(args[1]), std::move(args[2])));
    }
    if (count < fn->minArgs || count > fn->maxArgs)
      error(at.pos, "wrong number of arguments to " + std::string(fn->name));
    return bounded(call(*fn, std::move(args)));
  }

  std::string_view s_;
  Context& ctx_;
  bool restricted_;
  bool recordState_ = false;
  size_t i_ = 0;
  int depth_ = 0;
  Token tok_;
};

}  // namespace

DateTime Context::now() const {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  Date d = Date::fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return {d.jd, ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000};
}

Expression Expression::compile(std::string_view text, Context& ctx) {
  auto program = std::make_shared<Program>();
  program->text = std::string(text);
  Parser parser(program->text, ctx, false);
  program->root = parser.parse();
  program->recordState = parser.recordState();
  Expression e;
  e.program_ = std::move(program);
  return e;
}

Expression Expression::compileRestricted(std::string_view text, Context& ctx, const Restriction& limits) {
  if (text.size() > limits.maxSource)
    throw XbaseError(err::kSyntax, std::string(text.substr(0, 40)), "Expression is longer than allowed");
  auto program = std::make_shared<Program>();
  program->text = std::string(text);
  Parser parser(program->text, ctx, true);
  program->root = parser.parse();
  program->recordState = parser.recordState();
  program->limits = limits;
  Expression e;
  e.program_ = std::move(program);
  return e;
}

Value Expression::evaluate(Context& ctx) const {
  if (!program_) return Value();
  std::optional<Budget> budget;
  if (program_->limits)
    budget = Budget{program_->limits->maxText, std::chrono::steady_clock::now() + program_->limits->maxTime};
  struct Scope {
    const Budget* outer = tBudget;
    explicit Scope(const Budget* b) {
      if (b) tBudget = b;
    }
    ~Scope() { tBudget = outer; }
  } scope(budget ? &*budget : nullptr);
  try {
    return program_->root->eval(ctx);
  } catch (const XbaseError& e) {
    throw XbaseError(e.code(), e.item().empty() ? program_->text : e.item(),
                     std::string(e.what()) + " in expression: " + program_->text);
  }
}

bool Expression::readsRecordState() const { return program_ && program_->recordState; }

std::vector<Conjunct> conjuncts(std::string_view text, Context& ctx) { return Parser(text, ctx, false).conjuncts(); }

const std::string& Expression::text() const {
  static const std::string kNone;
  return program_ ? program_->text : kNone;
}

Value evaluate(std::string_view text, Context& ctx) { return Expression::compile(text, ctx).evaluate(ctx); }

}  // namespace vy::expr
