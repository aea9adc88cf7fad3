// Node files: the XML reader's limits and malformed input, the settings
// table, and the builder from <instance> elements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "nodes/node.h"
#include "nodes/node_files.h"
#include "nodes/xml_reader.h"

namespace {

struct Tree {
  explicit Tree(const std::string& text) : root(ParseXml(text.data(), text.size())) {}
  ~Tree() { FreeXml(root); }
  XmlElement* root;
};

// The node built from the text, or null; freed by the caller.
Node* Build(const std::string& text) {
  Tree tree(text);
  return BuildNodeFromXml(tree.root, 0, 0);
}

// The element's names and attributes as one line, children in brackets:
// "a(k=v)[b()[]]".
std::string Shape(const XmlElement* element) {
  if (element == nullptr) return "null";
  std::string out = element->name;
  out += "(";
  for (int i = 0; i < element->attrCount; ++i) {
    if (i > 0) out += " ";
    out += std::string(element->attrs[i].name) + "=" + element->attrs[i].value;
  }
  out += ")[";
  for (const XmlElement* child = element->firstChild; child != nullptr; child = child->nextSibling) {
    if (child != element->firstChild) out += ",";
    out += Shape(child);
  }
  return out + "]";
}

std::string ParsedShape(const std::string& text) {
  Tree tree(text);
  return Shape(tree.root);
}

std::string Attributes(int n, const char* close) {
  std::string text = "<set";
  for (int i = 1; i <= n; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return text + close;
}

}  // namespace

TEST(XmlReader, Shapes) {
  struct Case {
    std::string text;
    std::string shape;
  } cases[] = {
      {"<a/>", "a()[]"},
      {"  <a k='v' j=\"w\">text<b/> more <c x=\"1\"></c></a> trailing <d/>", "a(k=v j=w)[b()[],c(x=1)[]]"},
      {"<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE a>\n<a/>", "a()[]"},
      {"<a v=\"&lt;b&gt;\" w=\"&nbsp;&amp;lt;&quot;&apos;\"/>", "a(v=<b> w=&nbsp;&lt;\"')[]"},
      {"<a k=v j=\"w\" x y=\"z\"/>", "a(j=w y=z)[]"},  // unquoted "k=v" and bare "x" are dropped
      {"<a k = \"v\" />", "a(k=v)[]"},
      {"<a></b>", "a()[]"},  // the closing tag's name is not compared
      {"<a><b></a><c/>", "a()[b()[],c()[]]"},
      {"<a>x</a", "a()[]"},
      {"<a><!-- <b/> --></a>", "a()[]"},  // a comment never becomes markup
      {"<a><!-- c --><b/></a>", "a()[b()[]]"},
      {"<a / / k=\"v\" />", "a(k=v)[]"},  // a "/" in a tag not followed by ">" is stepped over
      {"<a/b k=\"v\"/>", "a(k=v)[]"},
      {"<a =\"v\"/>", "a(=v)[]"},
      {Attributes(17, "/>"), "set(a1=1 a2=2 a3=3 a4=4 a5=5 a6=6 a7=7 a8=8 a9=9 a10=10 a11=11 a12=12 a13=13 a14=14 "
                             "a15=15 a16=16)[]"},
      {"<r>" + Attributes(17, "/>") + "<b/></r>", "r()[set(a1=1 a2=2 a3=3 a4=4 a5=5 a6=6 a7=7 a8=8 a9=9 a10=10 "
                                                  "a11=11 a12=12 a13=13 a14=14 a15=15 a16=16)[],b()[]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsedShape(c.text), c.shape) << c.text;
}

TEST(XmlReader, EmptyAndMalformedInputEndsAtOnce) {
  std::string nested(100000 * 3, ' ');
  for (size_t i = 0; i < 100000; ++i) nested.replace(i * 3, 3, "<a>");
  std::string entities = "<!DOCTYPE x [";
  for (int i = 0; i < 10; ++i)
    entities += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i + 1) + ";&e" + std::to_string(i + 1) + ";\">";
  entities += "]><x v=\"&e0;\">&e0;</x>";
  struct Case {
    std::string text;
    std::string shape;
  } cases[] = {
      {"", "null"},
      {"   ", "null"},
      {"text <a/>", "null"},
      {"</a>", "null"},
      {"<!-- never closed <a/>", "null"},
      {"<?xml", "null"},
      {"<", "()[]"},
      {"<a k=\"v", "a()[]"},            // cut inside a value: the element ends without it
      {"<a k=\"v\"", "a(k=v)[]"},
      {"<a><b><c k='1'", "a()[b()[c(k=1)[]]]"},
      {std::string("<a k=\"v\0w\"/>", 12), "a()[]"},  // a NUL ends the text
      {entities, "null"},  // the declaration is skipped to its first ">", never expanded
  };
  for (const Case& c : cases) EXPECT_EQ(ParsedShape(c.text), c.shape) << c.text.substr(0, 40);

  auto start = std::chrono::steady_clock::now();
  Tree deep(nested);
  // Milliseconds in one pass; a parse that went back over what it read
  // would take hours at this size, however quick the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  int depth = 0;
  for (const XmlElement* e = deep.root; e != nullptr; e = e->firstChild) ++depth;
  EXPECT_EQ(depth, kXmlMaxDepth);
}

TEST(XmlReader, LimitsOfNamesValuesAndChildren) {
  std::string longName(80, 'n');
  std::string longValue(1500, 'v');
  Tree limits("<" + longName + " " + longName + "=\"" + longValue + "\"/>");
  ASSERT_NE(limits.root, nullptr);
  EXPECT_EQ(std::strlen(limits.root->name), 63u);
  // The rest of the name is read as an attribute name (dropped: no "="),
  // then the long attribute's name is cut the same way.
  ASSERT_EQ(limits.root->attrCount, 1);
  EXPECT_EQ(std::string(limits.root->attrs[0].name), std::string(17, 'n'));
  EXPECT_EQ(std::strlen(limits.root->attrs[0].value), 1023u);

  // A value cut inside a character ends before it.
  std::string accents;
  while (accents.size() < 1100) accents += "\xc3\xa9";
  Tree cut("<a v=\"" + accents + "\"/>");
  EXPECT_EQ(std::strlen(cut.root->attrs[0].value), 1022u);

  std::string many = "<a>";
  for (int i = 0; i < 70; ++i) many += "<c i=\"" + std::to_string(i) + "\"><d/></c>";
  Tree children(many + "</a>");
  EXPECT_EQ(children.root->childCount, 64);
  const XmlElement* last = children.root->firstChild;
  while (last->nextSibling != nullptr) last = last->nextSibling;
  EXPECT_STREQ(XmlAttr(last, "i", ""), "63");
  EXPECT_STREQ(XmlAttr(nullptr, "i", "fallback"), "fallback");
  EXPECT_STREQ(XmlAttr(last, "nope", "fallback"), "fallback");
}

// Random bytes and random cuts of a real node file never crash or hang the
// reader and the builder; the run is bounded in time.
TEST(XmlReader, ShortFuzzRun) {
  const std::string seed =
      "<?xml version=\"1.0\"?><!-- c --><instance type=\"orchestration\" name=\"o\"><set key=\"pane\" value=\"p\"/>"
      "<set key=\"post\" value=\"r:a,b\"/><instance type=\"bot\" name=\"b\" flags='worker'>&lt;x&gt;</instance>"
      "<instance type=\"org\" role=\"reviewer\"/></instance>";
  const char alphabet[] = "<>/=\"' !?-&;abtype\n";
  std::mt19937 random(22);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  while (std::chrono::steady_clock::now() < deadline && runs < 20000) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
      size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + random() % 4); break;
        default: text.insert(text.begin() + static_cast<long>(at), static_cast<char>(random() % 256)); break;
      }
      if (text.empty()) text.push_back('<');
    }
    text.resize(random() % (text.size() + 1));
    FreeNode(Build(text));
    ++runs;
  }
  EXPECT_GT(runs, 100);
}

TEST(NodeFiles, SettingsByKind) {
  struct Case {
    const char* kind;
    const char* key;
    const char* value;
    int result;
  } cases[] = {
      {"bot", "name", "a", 1},          {"user", "name", "u", 1},          {"marrownode", "name", "m", 1},
      {"user", "flags", "worker", 0},   {"marrownode", "bot_id", "x", 0},  {"bot", "Name", "a", 0},
      {"bot", "command", "ls", 0},      {"tool", "command", "ls", 1},      {"org", "role", "validator", 1},
      {"remotebot", "config_target", "t", 1}, {"orchestration", "flags", "worker", 0},
  };
  for (const Case& c : cases) {
    Node* node = NewNodeByType(c.kind, 0, 0);
    EXPECT_EQ(ApplyNodeSetting(node, c.key, c.value), c.result) << c.kind << " " << c.key;
    FreeNode(node);
  }
  EXPECT_EQ(ApplyNodeSetting(nullptr, "name", "x"), 0);
  Node* bot = NewNodeByType("bot", 0, 0);
  EXPECT_EQ(ApplyNodeSetting(bot, nullptr, "x"), 0);
  EXPECT_EQ(ApplyNodeSetting(bot, "name", nullptr), 0);
  FreeNode(bot);

  Node* org = NewNodeByType("org", 0, 0);
  for (const char* role : {"reviewer", "Reviewer", "validator", "boss"}) ApplyNodeSetting(org, "role", role);
  EXPECT_EQ(static_cast<OrgNode*>(org)->role, kRoleProgrammer);
  ApplyNodeSetting(org, "role", "reviewer");
  EXPECT_EQ(static_cast<OrgNode*>(org)->role, kRoleReviewer);
  FreeNode(org);
}

TEST(NodeFiles, BuildFromInstances) {
  Node* bot = Build("<instance type=\"bot\" name=\"a\" flags=\"worker,singleton\" bot_id=\"b-1\"/>");
  ASSERT_NE(bot, nullptr);
  EXPECT_STREQ(NodeName(bot), "a");
  EXPECT_EQ(static_cast<BotNode*>(bot)->flags, 5u);
  EXPECT_STREQ(static_cast<BotNode*>(bot)->botId, "b-1");
  FreeNode(bot);

  Node* flags = Build(
      "<instance type=\"bot\" flags=\"worker\"><set key=\"flags\" value=\"orchestrator\"/><set value=\"x\"/>"
      "<set key=\"name\"/><other name=\"ignored\"/></instance>");
  EXPECT_EQ(static_cast<BotNode*>(flags)->flags, 3u);
  EXPECT_STREQ(NodeName(flags), "");  // a set without value gives the empty text
  FreeNode(flags);

  std::string orchestrationText = "<instance type=\"orchestration\" name=\"o\">";
  orchestrationText += "<set key=\"post\" value=\"review:hello,,world\"/><set key=\"post\" value=\"plain\"/>";
  orchestrationText += "<set key=\"post\" value=\"many:1,2,3,4,5,6,7,8,9\"/>";
  for (int i = 0; i < 30; ++i) orchestrationText += "<set key=\"post\" value=\"p" + std::to_string(i) + "\"/>";
  for (int i = 0; i < 20; ++i) orchestrationText += "<set key=\"pane\" value=\"pane" + std::to_string(i) + "\"/>";
  Tree orchestrationTree(orchestrationText + "</instance>");
  // 53 set elements: the reader keeps 64 children, so every one is applied.
  auto* orchestration = static_cast<OrchestrationNode*>(BuildNodeFromXml(orchestrationTree.root, 0, 0));
  ASSERT_NE(orchestration, nullptr);
  EXPECT_STREQ(orchestration->posts[0].name, "review");
  ASSERT_EQ(orchestration->posts[0].initCount, 2);
  EXPECT_STREQ(orchestration->posts[0].init[0], "hello");
  EXPECT_STREQ(orchestration->posts[0].init[1], "world");
  EXPECT_STREQ(orchestration->posts[1].name, "plain");
  EXPECT_EQ(orchestration->posts[1].initCount, 0);
  EXPECT_EQ(orchestration->posts[2].initCount, 8);
  EXPECT_EQ(orchestration->postCount, 24);
  EXPECT_STREQ(orchestration->posts[23].name, "p20");
  EXPECT_EQ(orchestration->paneCount, 16);
  EXPECT_STREQ(orchestration->panes[15], "pane15");
  EXPECT_EQ(ApplyNodeSetting(orchestration, "pane", "late"), 1);  // dropped at the limit, still 1
  FreeNode(orchestration);

  std::string kids = "<instance type=\"org\" name=\"crew\">";
  for (int i = 0; i < 66; ++i) kids += "<instance type=\"bot\" name=\"k" + std::to_string(i) + "\"/>";
  kids += "<instance type=\"nosuch\"/></instance>";
  Node* crew = Build(kids);
  ASSERT_NE(crew, nullptr);
  EXPECT_EQ(crew->childCount, 64);  // the 65th and later instances are dropped
  EXPECT_STREQ(NodeName(crew->children[63]), "k63");
  EXPECT_EQ(crew->children[0]->parent, crew);
  FreeNode(crew);

  struct Refused {
    const char* text;
  } refused[] = {{"<node type=\"bot\"/>"}, {"<instance/>"}, {"<instance type=\"Bot\"/>"}, {"junk"}};
  for (const Refused& r : refused) EXPECT_EQ(Build(r.text), nullptr) << r.text;
  EXPECT_EQ(BuildNodeFromXml(nullptr, 0, 0), nullptr);
}
