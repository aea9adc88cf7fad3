// The node routes in-process: the tree as JSON, who may list it, the node spec
// folder, the node spec listing and the template, which loads back as written.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "../platform/temp_folder.h"
#include "support/chat_mutex.h"
#include "nodes/node.h"
#include "nodes/node_files.h"
#include "nodes/node_json.h"
#include "nodes/node_list.h"
#include "nodes/node_catalog.h"
#include "server/route_table.h"
#include "support/disk_io.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
  MakeDirectories(path.substr(0, path.rfind('/')));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

HttpRequest Get(const std::string& path, bool loopback, const std::string& headers = "") {
  HttpRequest request;
  request.method = "GET";
  request.path = path;
  request.head = "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n";
  request.loopback = loopback;
  request.peerAddress = loopback ? "127.0.0.1" : "10.0.0.1";
  request.serverPort = 4567;
  return request;
}

const char kSpec[] =
    "<?xml version=\"1.0\"?>\n<node type=\"bot\" label=\"Bot &amp; co\">\n"
    "  <field key=\"name\" label=\"Name\" default=\"a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;\"/>\n"
    "  <field key=\"flags\" label=\"Flags\" type=\"flags\" default=\"worker,singleton\" required=\"true\"/>\n"
    "  <note/>\n</node>\n";

}  // namespace

TEST(NodeRoutes, TreeJson) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  ASSERT_TRUE(NodeList.empty());
  EXPECT_EQ(NodeListJson(), "{\"ok\":true,\"nodes\":[]}");

  Node* bot = NewNodeByType("bot", 0, 0);
  CopyToFixedBuffer(bot->name, sizeof bot->name, "b \"q\"\n\xff");
  for (const char* name : {"first", "second"}) {
    Node* kid = NewNodeByType("tool", 0, 0);
    CopyToFixedBuffer(kid->name, sizeof kid->name, name);
    NodeAddChild(bot, kid);
  }
  Node* orchestration = NewNodeByType("orchestration", 0, 0);
  NodeList = {bot, orchestration};
  EXPECT_EQ(NodeListJson(),
            "{\"ok\":true,\"nodes\":[{\"type\":\"bot\",\"name\":\"b \\\"q\\\"\\n\xef\xbf\xbd\",\"kids\":["
            "{\"type\":\"tool\",\"name\":\"first\",\"kids\":[]},{\"type\":\"tool\",\"name\":\"second\",\"kids\":[]}]},"
            "{\"type\":\"orchestration\",\"name\":\"\",\"forum\":\"forum\",\"sync\":\"tasksync\",\"panes\":[],"
            "\"posts\":[],\"kids\":[]}]}");
  ApplyNodeSetting(orchestration, "pane", "p");
  ApplyNodeSetting(orchestration, "post", "r:x,y");
  std::string one;
  NodeTreeJson(one, orchestration);
  EXPECT_NE(one.find("\"panes\":[\"p\"],\"posts\":[{\"name\":\"r\",\"init\":[\"x\",\"y\"]}]"), std::string::npos);
  for (Node* node : NodeList) FreeNode(node);
  NodeList.clear();
}

// Node lists are private: loopback peers only, and no web page; the specs
// stay open to every peer. The end-to-end test asks from an outside
// address too.
TEST(NodeRoutes, ListIsLoopbackOnlySpecsAreOpen) {
  struct Case {
    const char* path;
    bool loopback;
    const char* headers;
    const char* status;
  } cases[] = {
      {"/nodes/list", false, "", "403 Forbidden"},
      {"/nodes/list", true, "Origin: http://evil.example\r\n", "403 Forbidden"},
      {"/nodes/list", true, "Host: 127.0.0.1:4567\r\n", "200 OK"},
      {"/nodes/specs", false, "", "200 OK"},
      {"/nodes/template", false, "", "404 Not Found"},  // no spec of the empty type here
  };
  for (const Case& c : cases) {
    HttpAnswer answer = DispatchRequest(Get(c.path, c.loopback, c.headers));
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.headers;
  }
  EXPECT_EQ(DispatchRequest(Get("/nodes/list", false)).body, "{\"ok\":false,\"error\":\"loopback only\"}");
  HttpRequest post = Get("/nodes/list", true);
  post.method = "POST";
  EXPECT_EQ(DispatchRequest(post).status, "404 Not Found");
}

TEST(NodeRoutes, SpecFolderPrefersSrcWhenItHoldsXml) {
  testing_files::TempFolder exe;
  EXPECT_EQ(NodeSpecDir(exe.path()), exe / "specs/nodes");
  Write(exe / "src/specs/nodes/readme.txt", "not a spec");
  EXPECT_EQ(NodeSpecDir(exe.path()), exe / "specs/nodes");
  Write(exe / "src/specs/nodes/x.xml", "<node type=\"x\"/>");
  EXPECT_EQ(NodeSpecDir(exe.path()), exe / "src/specs/nodes");
}

TEST(NodeRoutes, SpecListingAndTemplateLoadBack) {
  testing_files::TempFolder folder;
  Write(folder / "b.xml", kSpec);
  Write(folder / "a.xml", "<instance type=\"user\"/>");  // not a spec: passed over
  Write(folder / "c.xml", "<node type=\"tool\" label=\"Tool\"><field key=\"command\"/></node>");
  Write(folder / "d.txt", "<node type=\"org\"/>");
  std::vector<NodeSpec> specs = ReadNodeSpecs(folder.path());
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].file, "b.xml");
  EXPECT_EQ(specs[0].text, kSpec);
  EXPECT_EQ(NodeSpecJson(specs[1]),
            "{\"type\":\"tool\",\"label\":\"Tool\",\"file\":\"c.xml\",\"fields\":[{\"key\":\"command\",\"label\":\"\","
            "\"type\":\"string\",\"default\":\"\",\"required\":false}]}");
  EXPECT_NE(NodeSpecJson(specs[0]).find("\"label\":\"Bot & co\""), std::string::npos);

  std::string xml = NodeTemplateXml(specs[0], "bot");
  EXPECT_EQ(xml,
            "<instance type=\"bot\">\n"
            "  <set key=\"name\" value=\"a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;\"/>\n"
            "  <set key=\"flags\" value=\"worker,singleton\"/>  <!-- required -->\n"
            "  <!-- nested <instance> children recursively prepare out of this one -->\n</instance>\n");
  XmlElement* root = ParseXml(xml.data(), xml.size());
  Node* node = BuildNodeFromXml(root, 0, 0);
  FreeXml(root);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(NodeName(node), "a<b & \"c\" 'd'>");
  EXPECT_EQ(static_cast<BotNode*>(node)->flags, kBotFlagWorker | kBotFlagSingleton);
  EXPECT_EQ(node->childCount, 0);  // the closing comment is no child
  FreeNode(node);
}
