// Depth of the syntax trees, measured without recursion, so a tree as deep as
// a line is long can be refused before anything recursive touches it.
#pragma once

#include <string>

struct ScriptStmt;
namespace mrw {
struct qnode;
}

// True when the tree (statements, their expressions and the queries inside
// them, counted as one tree) has more than kMaxTreeDepth levels. Null is
// not deep.
bool StatementTooDeep(const ScriptStmt* tree);
bool QueryTooDeep(const mrw::qnode* tree);

// The one reply of a refused tree.
std::string TooDeepReply();
