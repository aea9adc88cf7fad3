#include "interpreter/syntax_tree.h"

#include <gtest/gtest.h>

namespace {

TEST(SyntaxTree, BuildersSetOnlyTheirOwnFields) {
  ScriptExpr* expr = NewStringAstNode("txt");
  EXPECT_EQ(expr->kind, 1u);
  EXPECT_EQ(expr->text, "txt");
  EXPECT_EQ(expr->a, nullptr);
  EXPECT_EQ(expr->b, nullptr);
  EXPECT_EQ(expr->c, nullptr);
  EXPECT_TRUE(expr->items.empty());
  EXPECT_EQ(expr->number, 0);
  EXPECT_EQ(expr->fromOmitted, 0);
  EXPECT_EQ(expr->toOmitted, 0);
  EXPECT_EQ(expr->query, nullptr);
  FreeAst(expr);

  ScriptExpr* sum = NewBinaryAstNode(17, NewNumberAstNode(1), NewIdentAstNode("x"));
  EXPECT_EQ(sum->a->number, 1);
  EXPECT_EQ(sum->b->kind, 2u);
  EXPECT_EQ(sum->b->text, "x");
  FreeAst(sum);

  mrw::qnode* call = NewCallQnode("path", NewStringQnode("src"));
  EXPECT_EQ(call->kind, 12u);
  EXPECT_EQ(call->text, "path");
  EXPECT_EQ(call->hasArgument, 1);
  EXPECT_EQ(call->left->kind, 13u);
  EXPECT_EQ(call->right, nullptr);
  mrw::qnode* both = NewBinaryQnode(1, call, NewCallQnode("keywords", nullptr));
  EXPECT_EQ(both->right->hasArgument, 0);
  EXPECT_EQ(both->right->left, nullptr);
  FreeQnode(both);

  mrw::qnode* empty = NewCmdNode(15);
  EXPECT_EQ(empty->left, nullptr);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->number, 0);
  FreeQnode(empty);

  FreeAst(nullptr);
  FreeQnode(nullptr);
}

TEST(SyntaxTree, FreesTreesOfAnyDepthWithoutRecursion) {
  constexpr int kDepth = 300000;
  mrw::qnode* query = NewStringQnode("leaf");
  for (int i = 0; i < kDepth; ++i) query = NewBinaryQnode(i % 2, query, NewCmdNode(14));
  ScriptExpr* expr = NewAstNode(23);
  expr->query = query;
  for (int i = 0; i < kDepth; ++i) {
    ScriptExpr* array = NewAstNode(3);
    array->items.push_back(expr);
    array->items.push_back(NewNumberAstNode(i));
    expr = array;
  }
  ScriptStmt* statement = new ScriptStmt();
  statement->a = expr;
  for (int i = 0; i < kDepth; ++i) {
    ScriptStmt* outer = new ScriptStmt();
    outer->kind = 1;
    outer->elseBranch = statement;
    outer->body = new ScriptStmt();
    statement = outer;
  }
  delete statement;  // must not exhaust the stack
}

}  // namespace
