#include "interpreter/command_parser.h"

#include <new>
#include <utility>

#include "interpreter/scanner.h"

namespace {

// The parse stack holds at most this many entries; a line that needs more
// ends the parse with "memory exhausted".
constexpr std::size_t kMaxStackEntries = 10000;
// Entries every line stands on: the start state and `program`.
constexpr std::size_t kLineBaseEntries = 2;

struct BinaryOp {
  int token;
  std::uint32_t queryKind;
  std::uint32_t exprKind;
  int precedence;
};

// Loosest to tightest: "|"; "&&"; "==" "!="; "<" ">"; "+" "-"; "/" "%".
// The unary operators bind tighter still, indexing and the turn field
// tightest of all.
constexpr BinaryOp kBinaryOps[] = {
    {'|', 0, 11, 1},      {tok::ANDAND, 1, 12, 2}, {tok::EQ, 3, 13, 3}, {tok::NE, 4, 14, 3},
    {'<', 5, 15, 4},      {'>', 6, 16, 4},         {'+', 7, 17, 5},     {'-', 8, 18, 5},
    {'/', 9, 19, 6},      {'%', 10, 20, 6},
};
constexpr int kUnaryPrecedence = 7;

const BinaryOp* FindBinary(int token) {
  for (const BinaryOp& op : kBinaryOps) {
    if (op.token == token) return &op;
  }
  return nullptr;
}

ScriptStmt* NewStatement(std::uint32_t kind) {
  ScriptStmt* node = new ScriptStmt();
  node->kind = kind;
  return node;
}

}  // namespace

std::string ParseErrorText(const std::string& message) {
  return "fs parse error: " + message +
         " \xe2\x80\x94 line not understood; plain English works (try: Marrowin help)";
}

enum class CommandParser::ExprMode : unsigned char { Expr, Query };

// One entry of the expression parser's operator stack: a pending operator,
// or a marker of an open bracket form that waits for its closer.
struct CommandParser::ExprMarker {
  enum Kind { Binary, Unary, Group, Array, Index, TurnRef, TurnCall, QueryOpen, Call };
  Kind kind = Binary;
  // Binary and unary: the operands' mode; markers: the mode around them.
  ExprMode mode = ExprMode::Expr;
  std::uint32_t nodeKind = 0;
  int precedence = 0;
  std::size_t entries = 0;
  // Index: what is indexed; with registerForm the base is the register file
  // or a turn, and "[..]" with both bounds left out is the base itself.
  std::unique_ptr<ScriptExpr> base;
  bool registerForm = false;
  bool sawDotDot = false;
  bool fromOmitted = false;
  std::unique_ptr<ScriptExpr> from;
  std::vector<std::unique_ptr<ScriptExpr>> items;  // Array
  std::string name;                                // Call
  bool queryLine = false;                          // QueryOpen at line start

  bool IsOperator() const { return kind == Binary || kind == Unary; }
};

struct CommandParser::ExprStack {
  std::vector<ExprMarker> ops;
  std::vector<std::unique_ptr<ScriptExpr>> exprs;
  std::vector<std::unique_ptr<mrw::qnode>> queries;
};

// A statement waiting for its block (or, for if, its else branch), or a
// block collecting its statements.
struct CommandParser::StatementFrame {
  enum Kind { Block, If, Else, While, Do, For, Range };
  Kind kind;
  std::unique_ptr<ScriptStmt> node;
  std::size_t entries;
};

CommandParser::CommandParser(CommandScanner& scanner, LineActions& actions, ParserSinks sinks)
    : scanner_(scanner), actions_(actions), sinks_(std::move(sinks)) {}

int CommandParser::Peek() {
  if (!haveLookahead_) {
    lookaheadValue_ = TokenValue{};
    lookahead_ = scanner_.Next(lookaheadValue_);
    haveLookahead_ = true;
  }
  return lookahead_;
}

TokenValue CommandParser::Take() {
  Peek();
  haveLookahead_ = false;
  return std::move(lookaheadValue_);
}

void CommandParser::Expect(int code) {
  if (Peek() != code) throw SyntaxError{};
  Take();
}

std::string CommandParser::TakeText(int code) {
  if (Peek() != code) throw SyntaxError{};
  return Take().text;
}

void CommandParser::Enter(std::size_t entries) {
  depth_ += entries;
  if (depth_ > kMaxStackEntries) throw StackExhausted{};
}

void CommandParser::Leave(std::size_t entries) { depth_ -= entries; }

int CommandParser::Parse() {
  for (;;) {
    try {
      if (Peek() == tok::END) return 0;
      ParseLine();
    } catch (const SyntaxError&) {
      sinks_.error("syntax error");
      if (!Recover()) return 1;
    } catch (const StackExhausted&) {
      sinks_.error("memory exhausted");
      return 2;
    } catch (const std::bad_alloc&) {
      sinks_.error("memory exhausted");
      return 2;
    }
  }
}

// Skips the rest of a rejected line, its newline included. False when the
// input ends first.
bool CommandParser::Recover() {
  for (;;) {
    const int token = Peek();
    if (token == tok::END) return false;
    Take();
    if (token == tok::NEWLINE) return true;
  }
}

void CommandParser::ParseLine() {
  depth_ = kLineBaseEntries;
  queryLineStart_ = false;
  queryLineNode_ = nullptr;
  const int first = Peek();
  switch (first) {
    case tok::NEWLINE:
      Take();
      return;
    case tok::NS_FS: case tok::NS_FSRAW: case tok::NS_FSVCTL: case tok::NS_FSMK:
    case tok::NS_FSLOCK: case tok::NS_FSSTAT: case tok::NS_FSSYS: case tok::NS_CONFIG:
    case tok::NS_CLAUDE: case tok::NS_CALLSIGNS: {
      Take();
      const std::string verb = TakeText(tok::WORD);
      const std::string args = Peek() == tok::ARGTEXT ? Take().text : std::string();
      Expect(tok::NEWLINE);
      sinks_.reply(actions_.Namespaced(first, verb, args));
      return;
    }
    case tok::WORD: case tok::GREP: case tok::SPAWN: {
      const std::string word = Take().text;
      const std::string args = Peek() == tok::ARGTEXT ? Take().text : std::string();
      Expect(tok::NEWLINE);
      if (first == tok::GREP) {
        sinks_.reply(actions_.Grep(args));
      } else if (first == tok::SPAWN) {
        sinks_.reply(actions_.Spawn(args));
      } else {
        sinks_.reply(actions_.Plain(args.empty() ? word : word + " " + args));
      }
      return;
    }
    default: {
      queryLineStart_ = first == tok::QOPEN;
      std::unique_ptr<mrw::qnode> query;
      std::unique_ptr<ScriptStmt> statement = ParseStatement(query);
      Expect(tok::NEWLINE);
      if (query) {
        sinks_.reply(actions_.Query(query.release()));
      } else {
        sinks_.reply(actions_.Statement(statement.release()));
      }
      return;
    }
  }
}

std::unique_ptr<ScriptStmt> CommandParser::ParseStatement(std::unique_ptr<mrw::qnode>& query) {
  std::vector<StatementFrame> frames;
  std::unique_ptr<ScriptStmt> done;

  auto push = [&](StatementFrame::Kind kind, ScriptStmt* node, std::size_t entries) {
    frames.push_back({kind, std::unique_ptr<ScriptStmt>(node), entries});
    Enter(entries);
  };
  auto pop = [&] {
    Leave(frames.back().entries);
    std::unique_ptr<ScriptStmt> node = std::move(frames.back().node);
    frames.pop_back();
    return node;
  };
  auto openBlock = [&] {
    Expect('{');
    push(StatementFrame::Block, NewStatement(0), 2);
  };

  enum class Step { Start, BlockBody, Deliver };
  Step step = Step::Start;
  for (;;) {
    switch (step) {
      case Step::Start: {
        const int token = Peek();
        if (token == '{') {
          openBlock();
          step = Step::BlockBody;
          break;
        }
        if (token == tok::IF || token == tok::WHILE) {
          Take();
          Expect('(');
          std::unique_ptr<ScriptExpr> condition = ParseExpr();
          Expect(')');
          ScriptStmt* node = NewStatement(token == tok::IF ? 1 : 2);
          node->a = condition.release();
          push(token == tok::IF ? StatementFrame::If : StatementFrame::While, node, 4);
          openBlock();
          step = Step::BlockBody;
          break;
        }
        if (token == tok::DO) {
          Take();
          push(StatementFrame::Do, NewStatement(3), 1);
          openBlock();
          step = Step::BlockBody;
          break;
        }
        if (token == tok::FOR) {
          Take();
          Expect('(');
          std::unique_ptr<ScriptStmt> node(NewStatement(4));
          node->name = TakeText(tok::IDENT);
          Expect('=');
          node->a = ParseExpr().release();
          Expect(tok::DOTDOT);
          node->b = ParseExpr().release();
          Expect(')');
          push(StatementFrame::For, node.release(), 8);
          openBlock();
          step = Step::BlockBody;
          break;
        }
        if (token == tok::ACTION || token == tok::PROMOTE) {
          Take();
          Expect('(');
          done.reset(NewStatement(token == tok::ACTION ? 10 : 11));
          done->name = TakeText(tok::IDENT);
          if (token == tok::ACTION) {
            if (Peek() == ',') {
              Take();
              done->a = ParseExpr().release();
            }
          } else {
            Expect(',');
            done->a = ParseExpr().release();
            Expect(tok::DOTDOT);
            done->b = ParseExpr().release();
          }
          Expect(')');
          step = Step::Deliver;
          break;
        }
        std::unique_ptr<ScriptExpr> expr;
        if (token == tok::IDENT) {
          std::string name = Take().text;
          const int next = Peek();
          if (next == '=' || next == tok::INC || next == tok::DEC) {
            Take();
            done.reset(NewStatement(next == '=' ? 6 : next == tok::INC ? 7 : 8));
            done->name = std::move(name);
            if (next == '=') done->a = ParseExpr().release();
            step = Step::Deliver;
            break;
          }
          expr = ParseExpr(std::unique_ptr<ScriptExpr>(NewIdentAstNode(name)));
        } else {
          expr = ParseExpr();
        }
        if (Peek() == tok::DOTDOT) {
          Take();
          std::unique_ptr<ScriptStmt> node(NewStatement(5));
          node->a = expr.release();
          node->b = ParseExpr().release();
          push(StatementFrame::Range, node.release(), 3);
          openBlock();
          step = Step::BlockBody;
          break;
        }
        if (frames.empty() && queryLineNode_ != nullptr && expr.get() == queryLineNode_ &&
            Peek() == tok::NEWLINE) {
          query.reset(expr->query);
          expr->query = nullptr;
          return nullptr;
        }
        done.reset(NewStatement(9));
        done->a = expr.release();
        step = Step::Deliver;
        break;
      }

      case Step::BlockBody:
        while (Peek() == ';') Take();
        if (Peek() == '}') {
          Take();
          done = pop();
          step = Step::Deliver;
        } else {
          step = Step::Start;
        }
        break;

      case Step::Deliver: {
        if (frames.empty()) return done;
        StatementFrame& top = frames.back();
        switch (top.kind) {
          case StatementFrame::Block: {
            top.node->statements.push_back(done.release());
            const int next = Peek();
            if (next != ';' && next != '}') throw SyntaxError{};
            step = Step::BlockBody;
            break;
          }
          case StatementFrame::If:
            top.node->body = done.release();
            if (Peek() == tok::ELSE) {
              Take();
              Enter(1);
              top.entries += 1;
              top.kind = StatementFrame::Else;
              step = Step::Start;
            } else {
              done = pop();
            }
            break;
          case StatementFrame::Else:
            top.node->elseBranch = done.release();
            done = pop();
            break;
          case StatementFrame::Do:
            top.node->body = done.release();
            Expect(tok::WHILE);
            Expect('(');
            top.node->a = ParseExpr().release();
            Expect(')');
            done = pop();
            break;
          case StatementFrame::While:
          case StatementFrame::For:
          case StatementFrame::Range:
            top.node->body = done.release();
            done = pop();
            break;
        }
        break;
      }
    }
  }
}

std::unique_ptr<ScriptExpr> CommandParser::ParseExpr(std::unique_ptr<ScriptExpr> first) {
  ExprStack stack;
  ExprMode mode = ExprMode::Expr;
  bool expectOperand = true;
  bool afterTurnRef = false;  // the last operand is a turn written #[e] or turn(e)

  auto pushExpr = [&](ScriptExpr* node) {
    stack.exprs.emplace_back(node);
    Enter(1);
    expectOperand = false;
  };
  auto pushQuery = [&](mrw::qnode* node) {
    stack.queries.emplace_back(node);
    Enter(1);
    expectOperand = false;
  };
  auto popExpr = [&] {
    Leave(1);
    std::unique_ptr<ScriptExpr> node = std::move(stack.exprs.back());
    stack.exprs.pop_back();
    return node;
  };
  auto popQuery = [&] {
    Leave(1);
    std::unique_ptr<mrw::qnode> node = std::move(stack.queries.back());
    stack.queries.pop_back();
    return node;
  };
  auto pushMarker = [&](ExprMarker marker, std::size_t entries) {
    marker.entries = entries;
    stack.ops.push_back(std::move(marker));
    Enter(entries);
  };
  auto popMarker = [&] {
    ExprMarker marker = std::move(stack.ops.back());
    stack.ops.pop_back();
    Leave(marker.entries);
    return marker;
  };
  auto simpleMarker = [](ExprMarker::Kind kind, ExprMode mode) {
    ExprMarker marker;
    marker.kind = kind;
    marker.mode = mode;
    return marker;
  };
  auto pushUnary = [&](ExprMode operandMode, std::uint32_t kind) {
    ExprMarker op = simpleMarker(ExprMarker::Unary, operandMode);
    op.nodeKind = kind;
    op.precedence = kUnaryPrecedence;
    pushMarker(std::move(op), 1);
  };
  // Applies pending operators of at least the given precedence, stopping at
  // the innermost open bracket.
  auto reduce = [&](int minPrecedence) {
    while (!stack.ops.empty() && stack.ops.back().IsOperator() &&
           stack.ops.back().precedence >= minPrecedence) {
      ExprMarker op = popMarker();
      if (op.mode == ExprMode::Expr) {
        std::unique_ptr<ScriptExpr> right = popExpr();
        ScriptExpr* node = NewAstNode(op.nodeKind);
        if (op.kind == ExprMarker::Binary) {
          std::unique_ptr<ScriptExpr> left = popExpr();
          node->a = left.release();
          node->b = right.release();
        } else {
          node->a = right.release();
        }
        pushExpr(node);
      } else {
        std::unique_ptr<mrw::qnode> right = popQuery();
        mrw::qnode* node = NewCmdNode(op.nodeKind);
        if (op.kind == ExprMarker::Binary) {
          std::unique_ptr<mrw::qnode> left = popQuery();
          node->left = left.release();
          node->right = right.release();
        } else {
          node->left = right.release();
        }
        pushQuery(node);
      }
    }
  };
  // Closes an index or slice: inner is the index, or the upper bound after
  // "..", null when that bound is left out.
  auto closeIndex = [&](std::unique_ptr<ScriptExpr> inner) {
    ExprMarker marker = popMarker();
    if (!marker.sawDotDot) {
      pushExpr(NewBinaryAstNode(9, marker.base.release(), inner.release()));
    } else if (marker.registerForm && marker.fromOmitted && !inner) {
      pushExpr(marker.base.release());
    } else {
      ScriptExpr* node = NewAstNode(10);
      node->a = marker.base.release();
      node->b = marker.from.release();
      node->c = inner.release();
      node->fromOmitted = marker.fromOmitted ? 1 : 0;
      node->toOmitted = node->c == nullptr ? 1 : 0;
      pushExpr(node);
    }
  };
  // Opens "[" after a base; handles a ".." right after it.
  auto openIndex = [&](std::unique_ptr<ScriptExpr> base, bool registerForm) {
    ExprMarker marker = simpleMarker(ExprMarker::Index, ExprMode::Expr);
    marker.base = std::move(base);
    marker.registerForm = registerForm;
    pushMarker(std::move(marker), 2);
    expectOperand = true;
    if (Peek() == tok::DOTDOT) {
      Take();
      stack.ops.back().sawDotDot = true;
      stack.ops.back().fromOmitted = true;
      if (Peek() == ']') {
        Take();
        closeIndex(nullptr);
      }
    }
  };

  if (first) pushExpr(first.release());

  for (;;) {
    const int token = Peek();
    if (expectOperand) {
      afterTurnRef = false;
      if (mode == ExprMode::Expr) {
        switch (token) {
          case tok::NUMBER: pushExpr(NewNumberAstNode(Take().number)); break;
          case tok::STRING: pushExpr(NewStringAstNode(Take().text)); break;
          case tok::IDENT: pushExpr(NewIdentAstNode(Take().text)); break;
          case tok::REGCOUNT: Take(); pushExpr(NewAstNode(5)); break;
          case tok::REGNUM: {
            ScriptExpr* node = NewAstNode(6);
            node->number = Take().number;
            pushExpr(node);
            break;
          }
          case tok::NUMRECS:
            Take();
            Expect('(');
            Expect(')');
            pushExpr(NewAstNode(24));
            break;
          case '(': Take(); pushMarker(simpleMarker(ExprMarker::Group, ExprMode::Expr), 1); break;
          case '!': Take(); pushUnary(ExprMode::Expr, 21); break;
          case '-': Take(); pushUnary(ExprMode::Expr, 22); break;
          case '[':
            Take();
            if (Peek() == ']') {
              Take();
              pushExpr(NewAstNode(3));
            } else {
              pushMarker(simpleMarker(ExprMarker::Array, ExprMode::Expr), 2);
            }
            break;
          case tok::REGS:
            Take();
            openIndex(std::unique_ptr<ScriptExpr>(NewAstNode(4)), true);
            break;
          case tok::TURNREF: Take(); pushMarker(simpleMarker(ExprMarker::TurnRef, ExprMode::Expr), 1); break;
          case tok::TURN:
            Take();
            Expect('(');
            pushMarker(simpleMarker(ExprMarker::TurnCall, ExprMode::Expr), 2);
            break;
          case tok::QOPEN: {
            ExprMarker marker = simpleMarker(ExprMarker::QueryOpen, ExprMode::Expr);
            marker.queryLine = queryLineStart_ && stack.ops.empty() && stack.exprs.empty();
            queryLineStart_ = false;
            Take();
            pushMarker(std::move(marker), 1);
            mode = ExprMode::Query;
            break;
          }
          default:
            throw SyntaxError{};
        }
      } else {
        switch (token) {
          case tok::STRING: pushQuery(NewStringQnode(Take().text)); break;
          case tok::NUMBER:
          case tok::REGNUM: {
            mrw::qnode* node = NewCmdNode(token == tok::NUMBER ? 14 : 15);
            node->number = Take().number;
            pushQuery(node);
            break;
          }
          case tok::IDENT: {
            std::string name = Take().text;
            Expect('(');
            if (Peek() == ')') {
              Take();
              pushQuery(NewCallQnode(name, nullptr));
            } else {
              ExprMarker marker = simpleMarker(ExprMarker::Call, ExprMode::Query);
              marker.name = std::move(name);
              pushMarker(std::move(marker), 2);
            }
            break;
          }
          case '(': Take(); pushMarker(simpleMarker(ExprMarker::Group, ExprMode::Query), 1); break;
          case '!': Take(); pushUnary(ExprMode::Query, 2); break;
          case '-': Take(); pushUnary(ExprMode::Query, 11); break;
          default:
            throw SyntaxError{};
        }
      }
      continue;
    }

    // An operand stands on top: an operator, a postfix form or a closer.
    if (const BinaryOp* binary = FindBinary(token)) {
      Take();
      reduce(binary->precedence);
      ExprMarker op = simpleMarker(ExprMarker::Binary, mode);
      op.nodeKind = mode == ExprMode::Expr ? binary->exprKind : binary->queryKind;
      op.precedence = binary->precedence;
      pushMarker(std::move(op), 1);
      expectOperand = true;
      continue;
    }
    if (mode == ExprMode::Expr && token == '[') {
      Take();
      afterTurnRef = false;
      openIndex(popExpr(), false);
      continue;
    }
    if (mode == ExprMode::Expr && token == '.' && afterTurnRef) {
      Take();
      afterTurnRef = false;
      std::unique_ptr<ScriptExpr> turn = popExpr();
      if (Peek() == tok::IDENT) {
        ScriptExpr* field = NewAstNode(8);
        field->text = Take().text;
        field->a = turn->a;
        turn->a = nullptr;
        pushExpr(field);
      } else if (Peek() == tok::REGS) {
        Take();
        openIndex(std::move(turn), true);
      } else {
        throw SyntaxError{};
      }
      continue;
    }

    ExprMarker* marker = nullptr;
    for (auto it = stack.ops.rbegin(); it != stack.ops.rend(); ++it) {
      if (!it->IsOperator()) {
        marker = &*it;
        break;
      }
    }
    if (marker == nullptr) {
      // Nothing is open: the expression ends before this token.
      reduce(0);
      return popExpr();
    }
    afterTurnRef = false;
    switch (marker->kind) {
      case ExprMarker::Group:
        if (token != ')') throw SyntaxError{};
        Take();
        reduce(0);
        popMarker();
        expectOperand = false;  // the inner operand stays where it is
        break;
      case ExprMarker::Array:
        if (token != ',' && token != ']') throw SyntaxError{};
        Take();
        reduce(0);
        marker->items.push_back(popExpr());
        if (token == ',') {
          expectOperand = true;
        } else {
          ExprMarker array = popMarker();
          ScriptExpr* node = NewAstNode(3);
          for (std::unique_ptr<ScriptExpr>& item : array.items) node->items.push_back(item.release());
          pushExpr(node);
        }
        break;
      case ExprMarker::Index:
        if (token == tok::DOTDOT && !marker->sawDotDot) {
          Take();
          reduce(0);
          marker->from = popExpr();
          marker->sawDotDot = true;
          expectOperand = true;
          if (Peek() == ']') {
            Take();
            closeIndex(nullptr);
          }
        } else if (token == ']') {
          Take();
          reduce(0);
          closeIndex(popExpr());
        } else {
          throw SyntaxError{};
        }
        break;
      case ExprMarker::TurnRef:
      case ExprMarker::TurnCall: {
        if (token != (marker->kind == ExprMarker::TurnRef ? ']' : ')')) throw SyntaxError{};
        Take();
        reduce(0);
        std::unique_ptr<ScriptExpr> index = popExpr();
        popMarker();
        ScriptExpr* node = NewAstNode(7);
        node->a = index.release();
        pushExpr(node);
        afterTurnRef = true;
        break;
      }
      case ExprMarker::QueryOpen: {
        if (token != ')') throw SyntaxError{};
        Take();
        reduce(0);
        std::unique_ptr<mrw::qnode> tree = popQuery();
        const bool queryLine = popMarker().queryLine;
        mode = ExprMode::Expr;
        ScriptExpr* node = NewAstNode(23);
        node->query = tree.release();
        pushExpr(node);
        if (queryLine) queryLineNode_ = node;
        break;
      }
      case ExprMarker::Call: {
        if (token != ')') throw SyntaxError{};
        Take();
        reduce(0);
        std::unique_ptr<mrw::qnode> argument = popQuery();
        const std::string name = popMarker().name;
        pushQuery(NewCallQnode(name, argument.release()));
        break;
      }
      case ExprMarker::Binary:
      case ExprMarker::Unary:
        break;
    }
  }
}
