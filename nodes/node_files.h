// Node files: XML files in "<workspace root>/.Marrowin/nodes" that describe
// part of the orchestration tree by hand. The root element is an
// <instance type="KIND" ...>; its other attributes and its <set key=""
// value=""/> children are settings of the node, its <instance> children are
// child nodes. Nothing here writes node files.
#pragma once

#include <cstdint>
#include <string>

struct Node;
struct XmlElement;

// Node and node spec files larger than this are passed over unread: the
// reader keeps memory proportional to its input, and no hand-written tree
// comes near this size.
inline constexpr std::uint64_t kNodeFileSizeCap = 16u << 20;

// Applies one setting of a node file to the node by the kind's table of
// keys (exact, case-sensitive). Returns 1 when the setting was applied or
// dropped at a limit (a 17th pane, a 25th post), 0 for a key the kind does
// not know or a null argument.
int ApplyNodeSetting(Node* node, const char* key, const char* value);

// A node with its subtree from an <instance> element, or null when the
// element is null, not an <instance>, or names no kind. Child instances that
// give no node, and children beyond what the node can hold, are dropped.
Node* BuildNodeFromXml(const XmlElement* element, std::uint64_t userWord1, std::uint64_t userWord2);

// Builds a node from every "*.xml" file of "<workspace root>/.Marrowin/nodes"
// in byte order of the names and appends it to NodeList, writing one
// "[nodes] " line per file to standard error. Empty, unreadable and
// non-regular entries are passed over silently; a file above the size cap,
// or one without an <instance> root of a known kind, is reported skipped.
// Caller holds ChatMutex.
void LoadNodeInstances();

// The folder LoadNodeInstances reads.
std::string NodeFilesFolder();
