// The small XML reader of node files and node specs. It keeps element
// names, attributes and the element tree; text content and the names of
// closing tags are read over and dropped. It never reports an error: a
// malformed text gives null or a partial tree.
//
// Limits (what is beyond them is read over, never kept):
// - names of elements and attributes: 63 bytes, values: 1023 bytes after
//   decoding, each cut on a character boundary;
// - 16 attributes and 64 children per element;
// - kXmlMaxDepth levels of nesting: deeper elements are read over without
//   recursion, so no input can exhaust the stack;
// - only "&lt;", "&gt;", "&amp;", "&quot;" and "&apos;" are decoded, once;
//   "<!...>" and "<?...?>" are skipped, so there is no DTD and no entity
//   expansion.
// Every turn of every loop consumes at least one byte, so a parse ends in
// time proportional to the text.
//
// Memory follows the input: a tree lives in one arena owned by its root,
// holding only what was kept (no element costs the limits' maximum).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kXmlNameMax = 63;
inline constexpr int kXmlValueMax = 1023;
inline constexpr int kXmlMaxAttributes = 16;
inline constexpr int kXmlMaxChildren = 64;
inline constexpr int kXmlMaxDepth = 64;

struct XmlArena;

struct XmlAttribute {
  const char* name;
  const char* value;
};

struct XmlElement {
  const char* name;
  const XmlAttribute* attrs;
  std::int32_t attrCount;
  std::int32_t childCount;
  XmlElement* firstChild;   // children in document order through nextSibling
  XmlElement* nextSibling;
  XmlArena* arena;          // set on the root of a tree only: it owns the tree
};

// Parses one element and its subtree from the cursor (which stops at end or
// at a NUL byte), after skipping blanks, comments, declarations and
// processing instructions before it. On success the cursor is left after the
// element; on failure it is left after what was skipped. The element is the
// root of a tree of its own (release it with FreeXml).
XmlElement* ParseXmlElement(const char*& cursor, const char* end);

// The root element of the text (up to its first NUL byte), or null;
// anything after the root element is ignored. Release it with FreeXml.
XmlElement* ParseXml(const char* text, size_t length);

// The value of the first attribute of that name, or the fallback when the
// element is null or has none.
const char* XmlAttr(const XmlElement* element, const char* name, const char* fallback);

// The bytes of memory a tree holds (its arena's chunks), by its root.
size_t XmlTreeBytes(const XmlElement* root);

// Frees a tree by its root (null does nothing). Elements inside a tree are
// freed with their root only.
void FreeXml(XmlElement* root);
