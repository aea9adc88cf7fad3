#include "script/tree_depth.h"

#include <cstdint>
#include <vector>

#include "interpreter/syntax_tree.h"
#include "script/script_limits.h"

namespace {

enum class NodeType : std::uint8_t { Statement, Expression, Query };

struct Pending {
  const void* node;
  NodeType type;
  std::size_t depth;
};

// Walks the tree breadth-agnostic with an explicit stack; stops at the first
// node below the limit.
bool TooDeep(const void* root, NodeType rootType) {
  std::vector<Pending> stack;
  if (root != nullptr) stack.push_back({root, rootType, 1});
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    if (at.depth > kMaxTreeDepth) return true;
    const std::size_t next = at.depth + 1;
    auto push = [&](const void* child, NodeType type) {
      if (child != nullptr) stack.push_back({child, type, next});
    };
    switch (at.type) {
      case NodeType::Statement: {
        const auto* statement = static_cast<const ScriptStmt*>(at.node);
        push(statement->a, NodeType::Expression);
        push(statement->b, NodeType::Expression);
        push(statement->body, NodeType::Statement);
        push(statement->elseBranch, NodeType::Statement);
        for (const ScriptStmt* child : statement->statements) push(child, NodeType::Statement);
        break;
      }
      case NodeType::Expression: {
        const auto* expression = static_cast<const ScriptExpr*>(at.node);
        push(expression->a, NodeType::Expression);
        push(expression->b, NodeType::Expression);
        push(expression->c, NodeType::Expression);
        for (const ScriptExpr* item : expression->items) push(item, NodeType::Expression);
        push(expression->query, NodeType::Query);
        break;
      }
      case NodeType::Query: {
        const auto* query = static_cast<const mrw::qnode*>(at.node);
        push(query->left, NodeType::Query);
        push(query->right, NodeType::Query);
        break;
      }
    }
  }
  return false;
}

}  // namespace

bool StatementTooDeep(const ScriptStmt* tree) { return TooDeep(tree, NodeType::Statement); }

bool QueryTooDeep(const mrw::qnode* tree) { return TooDeep(tree, NodeType::Query); }

std::string TooDeepReply() {
  return "ERROR: expression nested deeper than " + std::to_string(kMaxTreeDepth) + " levels \xe2\x80\x94 not run";
}
