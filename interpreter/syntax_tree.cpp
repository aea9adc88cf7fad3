#include "interpreter/syntax_tree.h"

// Each destructor moves the node's children onto a work list and deletes
// them from there after taking their own children; a child therefore meets
// its destructor with no children left, and freeing never recurses deeper
// than one level whatever the shape of the tree.

namespace {

template <class Node>
void Take(std::vector<Node*>& pending, Node*& child) {
  if (child != nullptr) {
    pending.push_back(child);
    child = nullptr;
  }
}

void TakeQnodeChildren(std::vector<mrw::qnode*>& pending, mrw::qnode& node) {
  Take(pending, node.left);
  Take(pending, node.right);
}

void TakeExprChildren(std::vector<ScriptExpr*>& pending, ScriptExpr& node) {
  Take(pending, node.a);
  Take(pending, node.b);
  Take(pending, node.c);
  for (ScriptExpr*& item : node.items) Take(pending, item);
  node.items.clear();
}

void TakeStmtChildren(std::vector<ScriptStmt*>& pending, ScriptStmt& node) {
  Take(pending, node.body);
  Take(pending, node.elseBranch);
  for (ScriptStmt*& statement : node.statements) Take(pending, statement);
  node.statements.clear();
}

// Deletes every node below the root, each after its own children were
// taken onto the work list.
template <class Node>
void DeleteSubtrees(Node& root, void (*takeChildren)(std::vector<Node*>&, Node&)) {
  std::vector<Node*> pending;
  takeChildren(pending, root);
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    takeChildren(pending, *node);
    delete node;
  }
}

}  // namespace

mrw::qnode::~qnode() { DeleteSubtrees(*this, TakeQnodeChildren); }

ScriptExpr::~ScriptExpr() {
  delete query;
  DeleteSubtrees(*this, TakeExprChildren);
}

ScriptStmt::~ScriptStmt() {
  delete a;
  delete b;
  DeleteSubtrees(*this, TakeStmtChildren);
}

ScriptExpr* NewAstNode(std::uint32_t kind) {
  ScriptExpr* node = new ScriptExpr();
  node->kind = kind;
  return node;
}

ScriptExpr* NewBinaryAstNode(std::uint32_t kind, ScriptExpr* a, ScriptExpr* b) {
  ScriptExpr* node = NewAstNode(kind);
  node->a = a;
  node->b = b;
  return node;
}

ScriptExpr* NewNumberAstNode(double number) {
  ScriptExpr* node = NewAstNode(0);
  node->number = number;
  return node;
}

ScriptExpr* NewStringAstNode(const std::string& text) {
  ScriptExpr* node = NewAstNode(1);
  node->text = text;
  return node;
}

ScriptExpr* NewIdentAstNode(const std::string& text) {
  ScriptExpr* node = NewAstNode(2);
  node->text = text;
  return node;
}

mrw::qnode* NewCmdNode(std::uint32_t kind) {
  mrw::qnode* node = new mrw::qnode();
  node->kind = kind;
  return node;
}

mrw::qnode* NewBinaryQnode(std::uint32_t kind, mrw::qnode* left, mrw::qnode* right) {
  mrw::qnode* node = NewCmdNode(kind);
  node->left = left;
  node->right = right;
  return node;
}

mrw::qnode* NewCallQnode(const std::string& name, mrw::qnode* argument) {
  mrw::qnode* node = NewCmdNode(12);
  node->text = name;
  node->left = argument;
  node->hasArgument = argument != nullptr ? 1 : 0;
  return node;
}

mrw::qnode* NewStringQnode(const std::string& text) {
  mrw::qnode* node = NewCmdNode(13);
  node->text = text;
  return node;
}

void FreeAst(ScriptExpr* node) { delete node; }

void FreeQnode(mrw::qnode* node) { delete node; }
