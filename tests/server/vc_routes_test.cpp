// The version-control panel's routes and the inbox tail against a real
// resident. Peers from 127.0.0.2 stand for the network
// (MW_TEST_NARROW_LOOPBACK=1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bots/bot_home.h"
#include "copied_resident.h"
#include "support/json_value.h"
#include "tests/platform/process_scan.h"
#include "ws_client.h"

using testing_server::Answer;
using testing_server::CopiedResident;
using testing_server::Request;

namespace {

void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class VcRoutes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resident_.Start()); }
  std::uint16_t port() const { return resident_.port(); }
  std::string list() const { return resident_.world().conf() + "/config/versioncontroldirs.cfg"; }
  std::string work() const { return resident_.world().work(); }
  Answer From(const std::string& address, const std::string& method, const std::string& target) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    platform::Socket socket = platform::ConnectLoopback(port(), 5000, address);
    platform::SendAll(socket, request);
    std::string raw;
    char buffer[4096];
    long n;
    while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(n));
    return testing_server::Parse(raw);
  }

  CopiedResident resident_{{"MW_TEST_NARROW_LOOPBACK=1"}};
};

}  // namespace

TEST_F(VcRoutes, TheFolderBrowser) {
  const std::string tree = work() + "/tree";
  for (const char* folder : {"zeta", "Alpha", "beta", ".hidden", "beta/inner"})
    std::filesystem::create_directories(tree + "/" + folder);
  Write(tree + "/file.txt", "x");
  std::filesystem::create_symlink(tree + "/beta", tree + "/link");
  struct Case {
    std::string path;
    std::string status;
    std::string body;
  } cases[] = {
      {tree, "200 OK",
       "{\"ok\":true,\"path\":\"" + tree + "\",\"parent\":\"" + work() +
           "\",\"dirs\":[\"Alpha\",\"beta\",\"zeta\"]}"},
      {tree + "/beta//", "200 OK",
       "{\"ok\":true,\"path\":\"" + tree + "/beta\",\"parent\":\"" + tree + "\",\"dirs\":[\"inner\"]}"},
      {tree + "/zeta", "200 OK", "{\"ok\":true,\"path\":\"" + tree + "/zeta\",\"parent\":\"" + tree + "\",\"dirs\":[]}"},
      {tree + "/file.txt", "404 Not Found", "{\"ok\":false,\"error\":\"no such directory: " + tree + "/file.txt\"}"},
      {tree + "/none", "404 Not Found", "{\"ok\":false,\"error\":\"no such directory: " + tree + "/none\"}"},
      {"relative", "404 Not Found", "{\"ok\":false,\"error\":\"no such directory: relative\"}"},
  };
  for (const Case& c : cases) {
    Answer answer = Request(port(), "GET", "/vc/dirs?path=" + c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
  // Without a path the root; the parent of a top folder is the root.
  Answer root = Request(port(), "GET", "/vc/dirs");
  EXPECT_EQ(root.body.rfind("{\"ok\":true,\"path\":\"/\",\"parent\":\"\",\"dirs\":[", 0), 0u) << root.body;
  EXPECT_NE(root.body.find("\"tmp\""), std::string::npos);
  EXPECT_NE(Request(port(), "GET", "/vc/dirs?path=/tmp").body.find("\"parent\":\"/\""), std::string::npos);
}

TEST_F(VcRoutes, AddListAndUnenroll) {
  const std::string project = work() + "/project";
  Write(project + "/a.txt", "alpha\n");
  EXPECT_EQ(Request(port(), "GET", "/vc/list").body, "{\"ok\":true,\"dirs\":[]}");

  // The body's line end is cut; the query wins over the body.
  Answer added = Request(port(), "POST", "/vc/add", "", project + "\r\n");
  if (added.body.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  EXPECT_EQ(added.body.rfind("{\"ok\":true,\"report\":\"OK: enrolled " + project, 0), 0u) << added.body;
  Answer missing = Request(port(), "POST", "/vc/add?dir=" + work() + "/none", "", project);
  EXPECT_EQ(missing.body, "{\"ok\":false,\"report\":\"ERROR: no such directory: " + work() + "/none\"}");

  struct Refused {
    std::string method, target, body, error;
  } refused[] = {
      {"POST", "/vc/add", "\r\n", "dir required"},
      {"POST", "/vc/add?dir=%2Ftmp%0Aecho", "", "dir must not hold CR, LF or NUL"},
      {"POST", "/vc/add?dir=%2Ftmp%00x", "", "dir must not hold CR, LF or NUL"},
      {"POST", "/vc/unenroll", "", "dir required"},
      {"GET", "/vc/unenroll?dir=" + project + "%0D%0Ax", "", "dir must not hold CR, LF or NUL"},
  };
  for (const Refused& r : refused) {
    Answer answer = Request(port(), r.method, r.target, "", r.body);
    EXPECT_EQ(answer.status, "400 Bad Request") << r.target;
    EXPECT_EQ(answer.body, "{\"ok\":false,\"error\":\"" + r.error + "\"}") << r.target;
  }

  // Comments and other entries survive an unenrol, as written.
  std::string listed = Read(list());
  Write(list(), "# my folders\n/elsewhere :: scope=all\n" + listed + "  # indented note\n");
  Answer list = Request(port(), "GET", "/vc/list");
  EXPECT_EQ(list.body.rfind("{\"ok\":true,\"dirs\":[\"/elsewhere :: scope=all\",\"" + project + " :: ", 0), 0u)
      << list.body;
  EXPECT_EQ(list.body.find("note"), std::string::npos);
  Answer removed = Request(port(), "GET", "/vc/unenroll?dir=" + project);
  EXPECT_EQ(removed.body, "{\"ok\":true,\"removed\":1,\"note\":\"history backing kept; watching stops on next spawn\"}");
  EXPECT_EQ(Read(this->list()), "# my folders\n/elsewhere :: scope=all\n  # indented note\n");
  // Paths compare byte for byte: another case is another folder.
  EXPECT_EQ(Request(port(), "POST", "/vc/unenroll", "", "/ELSEWHERE").body.find("\"removed\":0"), 11u);
}

TEST_F(VcRoutes, UnenrolBesideAConcurrentEnrol) {
  std::vector<std::string> folders;
  for (int i = 0; i < 6; ++i) {
    folders.push_back(work() + "/p" + std::to_string(i));
    Write(folders.back() + "/f.txt", "x\n");
  }
  Write(list(), "/gone-a\n/gone-b\n/gone-c\n");
  std::thread enrol([&] {
    for (const std::string& folder : folders) Request(port(), "POST", "/vc/add", "", folder);
  });
  for (const char* gone : {"/gone-a", "/gone-b", "/gone-c"})
    EXPECT_EQ(Request(port(), "POST", "/vc/unenroll", "", gone).body.find("\"removed\":1"), 11u) << gone;
  enrol.join();
  std::string content = Read(list());
  EXPECT_EQ(content.find("/gone-"), std::string::npos) << content;
  if (content.find("/p0") == std::string::npos) GTEST_SKIP() << "enrolment refused here (memory)";
  for (const std::string& folder : folders) EXPECT_NE(content.find(folder + " :: "), std::string::npos) << content;
}

TEST_F(VcRoutes, WhoMayAsk) {
  struct Case {
    const char* method;
    const char* target;
    const char* error;
  } cases[] = {
      {"POST", "/vc/add?dir=/tmp", "/vc/add is loopback-only"},
      {"GET", "/vc/dirs", "/vc/dirs is loopback-only"},
      {"GET", "/vc/list", "loopback only"},
      {"GET", "/vc/unenroll?dir=/tmp", "loopback only"},
      {"GET", "/console/tail?bot=x", "/console/tail is loopback-only"},
  };
  for (const Case& c : cases) {
    Answer outside = From("127.0.0.2", c.method, c.target);
    EXPECT_EQ(outside.status, "403 Forbidden") << c.target;
    EXPECT_EQ(outside.body, std::string("{\"ok\":false,\"error\":\"") + c.error + "\"}") << c.target;
    Answer page = Request(port(), c.method, c.target, "Origin: http://evil.example\r\n");
    EXPECT_EQ(page.status, "403 Forbidden") << c.target;
  }
  // Pages stay public.
  EXPECT_EQ(From("127.0.0.2", "GET", "/").status, "200 OK");
}

TEST_F(VcRoutes, InboxTailOffsets) {
  const std::string inbox = resident_.world().conf() + "/.Marrowin/bots/x/inbox.log";
  auto Tail = [&](const std::string& query) { return Request(port(), "GET", "/console/tail?" + query).body; };
  EXPECT_EQ(Tail("bot=x&off=7"), "{\"ok\":true,\"off\":7,\"data\":\"\"}");
  EXPECT_EQ(Tail("bot=..."), "{\"ok\":true,\"off\":0,\"data\":\"\"}");
  EXPECT_EQ(Tail(""), "{\"ok\":false,\"error\":\"bot required\"}");

  Write(inbox, "one\ntwo\n");
  EXPECT_EQ(Tail("bot=x&off=-5"), "{\"ok\":true,\"off\":8,\"data\":\"one\\ntwo\\n\"}");
  // A name with path bytes maps to its own folder, never to "x".
  EXPECT_EQ(Tail("bot=../x"), "{\"ok\":true,\"off\":0,\"data\":\"\"}");
  EXPECT_EQ(Tail("bot=x&off=4"), "{\"ok\":true,\"off\":8,\"data\":\"two\\n\"}");
  EXPECT_EQ(Tail("bot=x&off=8"), "{\"ok\":true,\"off\":8,\"data\":\"\"}");
  // Beyond the end (the log was replaced): from the start again.
  EXPECT_EQ(Tail("bot=x&off=99"), "{\"ok\":true,\"off\":8,\"data\":\"one\\ntwo\\n\"}");

  // More than the window waiting: its last 64 KiB from the first line
  // start in it, and "off" where the returned bytes end.
  std::string big(70000, 'a');
  big[4470] = '\n';
  Write(inbox, big);
  std::string answer = Tail("bot=x&off=0");
  EXPECT_EQ(answer, "{\"ok\":true,\"off\":70000,\"data\":\"" + std::string(70000 - 4471, 'a') + "\"}");
  // A name the chat core makes safe is read from the same folder it writes.
  Write(resident_.world().conf() + "/.Marrowin/bots/" + SafeFileName("a:b") + "/inbox.log", "hi\n");
  EXPECT_EQ(Tail("bot=a%3Ab"), "{\"ok\":true,\"off\":3,\"data\":\"hi\\n\"}");
  // Offsets past 32 bits are kept as they are.
  EXPECT_EQ(Tail("bot=nobody&off=5000000000"), "{\"ok\":true,\"off\":5000000000,\"data\":\"\"}");
  // A FIFO or a link in place of the log never blocks or leads elsewhere.
  std::filesystem::remove(inbox);
  ASSERT_EQ(mkfifo(inbox.c_str(), 0600), 0);
  EXPECT_EQ(Tail("bot=x&off=3"), "{\"ok\":true,\"off\":3,\"data\":\"\"}");
  std::filesystem::remove(inbox);
  std::filesystem::create_symlink("/etc/passwd", inbox);
  EXPECT_EQ(Tail("bot=x"), "{\"ok\":true,\"off\":0,\"data\":\"\"}");
}

// A follower whose place is past the end of an inbox rotated since reads
// the rest of inbox.log.1 first, then the new inbox; a rotated part that
// does not reach its place is another log, and only the new one is read.
TEST_F(VcRoutes, InboxTailReadsOnAcrossARotation) {
  const std::string inbox = resident_.world().conf() + "/.Marrowin/bots/r/inbox.log";
  Write(inbox + ".1", "one\ntwo\n");
  Write(inbox, "3\n");
  struct Case {
    const char* off;
    const char* answer;
  } cases[] = {
      {"4", "{\"ok\":true,\"off\":2,\"data\":\"two\\n3\\n\"}"},
      {"8", "{\"ok\":true,\"off\":2,\"data\":\"3\\n\"}"},
      {"9", "{\"ok\":true,\"off\":2,\"data\":\"3\\n\"}"},
      {"2", "{\"ok\":true,\"off\":2,\"data\":\"\"}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Request(port(), "GET", std::string("/console/tail?bot=r&off=") + c.off).body, c.answer) << c.off;

  // More than the window waiting across both parts: its last 64 KiB from
  // the first line start in it.
  std::string older(80000, 'a');
  older[100] = '\n';
  older[20000] = '\n';
  Write(inbox + ".1", older);
  Write(inbox, std::string(1000, 'b'));
  const std::string answer = Request(port(), "GET", "/console/tail?bot=r&off=5000").body;
  EXPECT_TRUE(answer == "{\"ok\":true,\"off\":1000,\"data\":\"" + std::string(59999, 'a') + std::string(1000, 'b') + "\"}")
      << answer.size();
}

// An outside peer may open the chat socket only while a chat password is
// set; a password file others may read counts as unset.
TEST_F(VcRoutes, OutsidePeerWebSocketNeedsAChatPassword) {
  const std::string pw = resident_.world().conf() + "/.Marrowin/config/chat.pw";
  struct Case {
    const char* password;  // nullptr: no file
    std::filesystem::perms mode;
    const char* from;
    const char* status;
  } cases[] = {
      {nullptr, std::filesystem::perms::owner_read, "127.0.0.2", "HTTP/1.1 403 "},
      {nullptr, std::filesystem::perms::owner_read, "127.0.0.1", "HTTP/1.1 101 "},
      {"secret\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, "127.0.0.2",
       "HTTP/1.1 101 "},
      {"secret\n", std::filesystem::perms::owner_read | std::filesystem::perms::others_read, "127.0.0.2",
       "HTTP/1.1 403 "},
      {"# only a comment\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, "127.0.0.2",
       "HTTP/1.1 403 "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(pw);
    if (c.password != nullptr) {
      Write(pw, c.password);
      std::filesystem::permissions(pw, c.mode);
    }
    ws_test::Client client(port(), ws_test::HandshakeRequest(), "", c.from);
    std::string head = client.ReadHead();
    EXPECT_EQ(head.rfind(c.status, 0), 0u) << (c.password ? c.password : "none") << " " << c.from << "\n" << head;
  }
}

namespace {

std::string Encoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string EventStreamHandshake(const std::string& extraHeaders) {
  std::string head = ws_test::HandshakeRequest(extraHeaders);
  return head.replace(head.find("/chat"), 5, "/ui/events");
}

}  // namespace

// A page follows the store without joining the chat: the event stream says
// hello, then carries the store's events; it is this machine's alone. The
// read views take any name as a value, and an approval names its approver.
TEST_F(VcRoutes, TheEventStreamAndTheReadViewsOfAnyName) {
  const std::string pageKey = "X-Mrw-Page-Key: " + testing_server::PageKey(port()) + "\r\n";
  ws_test::Client stream(port(), EventStreamHandshake(pageKey), ws_test::ClientFrame(kWsText, "join\nsneaky\ngeneral\nk"));
  ASSERT_EQ(stream.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
  const ws_test::Frame hello = stream.Read();
  EXPECT_EQ(hello.payload.rfind("{\"type\":\"hello\",\"app\":\"mw\",\"version\":\"", 0), 0u) << hello.payload;
  EXPECT_NE(hello.payload.find(",\"port\":" + std::to_string(port()) + ",\"dataRoot\":\"" +
                               resident_.world().conf() + "\",\"pid\":"),
            std::string::npos)
      << hello.payload;

  const std::string project = work() + "/two <words>";
  const std::string file = project + "/a b<c> \"q\".txt";
  Write(file, "one\n");
  Answer added = Request(port(), "POST", "/vc/add?dir=" + Encoded(project));
  if (added.body.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(added.body.rfind("{\"ok\":true", 0), 0u) << added.body;
  Write(file, "one\ntwo\n");
  std::string seen;
  for (int i = 0; i < 50 && seen.find("\"type\":\"file_edit\"") == std::string::npos; ++i) {
    const ws_test::Frame frame = stream.Read();
    if (frame.opcode == -1) break;
    seen += frame.payload + "\n";
  }
  EXPECT_NE(seen.find("{\"type\":\"vc_ingest\",\"dir\":\"" + project + "\",\"path\":\"a b<c> \\\"q\\\".txt\""),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("{\"type\":\"file_edit\",\"path\":\"a b<c> \\\"q\\\".txt\",\"seat\":\"external\",\"prevVer\":1,"
                      "\"newVer\":2"),
            std::string::npos)
      << seen;
  // What it said on the stream joined nobody.
  EXPECT_EQ(Request(port(), "GET", "/roster?channel=general").body.find("sneaky"), std::string::npos);

  const Answer files = Request(port(), "GET", "/vc/files?dir=" + Encoded(project));
  EXPECT_NE(files.body.find("{\"key\":\"a b<c> \\\"q\\\".txt\",\"v\":2,\"deleted\":false,\"size\":8}"),
            std::string::npos)
      << files.body;
  // A page of them, filtered on the server by text as the query carries it.
  const struct {
    const char* query;
    const char* counts;
  } pages[] = {
      {"&filter=%3CC%3E%20%22&limit=1", ",\"total\":1,\"matched\":1,\"offset\":0,\"files\":[{\"key\":\"a b<c>"},
      {"&filter=%00", ",\"total\":1,\"matched\":0,\"offset\":0,\"files\":[]}"},
      {"&offset=1&limit=200", ",\"total\":1,\"matched\":1,\"offset\":1,\"files\":[]}"},
  };
  for (const auto& p : pages) {
    const Answer page = Request(port(), "GET", "/vc/files?dir=" + Encoded(project) + p.query);
    EXPECT_NE(page.body.find(p.counts), std::string::npos) << p.query << " " << page.body;
  }
  const Answer diff = Request(port(), "GET", "/vc/diff?a=1&path=" + Encoded(file));
  EXPECT_NE(diff.body.find("\"hunks\":[{\"a\":1,\"b\":1,\"lines\":[\" one\",\"+two\"],\"cuts\":[]}]"), std::string::npos)
      << diff.body;

  // Only this machine's pages may listen: a loopback program without the
  // page key may not either.
  struct Refused {
    std::string headers;
    const char* from;
    std::string error;
  } refused[] = {
      {pageKey, "127.0.0.2", "the event stream is loopback-only"},
      {"Origin: http://evil.example\r\n" + pageKey, "", "refused: cross-origin request"},
      {"", "", "refused: no page key (only a page this mw served to this machine's browser has it; open "
               "http://127.0.0.1:" + std::to_string(port()) + "/)"},
  };
  for (const Refused& r : refused) {
    ws_test::Client other(port(), EventStreamHandshake(r.headers), "", r.from);
    EXPECT_EQ(other.ReadHead().rfind("HTTP/1.1 403 ", 0), 0u) << r.error;
    EXPECT_EQ(other.Rest(), "{\"ok\":false,\"error\":\"" + r.error + "\"}");
  }
  for (const char* target : {"/vc/files?dir=/tmp", "/vc/log?path=/x", "/vc/preview?mode=A"}) {
    EXPECT_EQ(From("127.0.0.2", "GET", target).status, "403 Forbidden") << target;
  }
  // The approver must be a plain name of a person.
  for (const char* by : {"operator", "a%20b", "versioncontrol"}) {
    const Answer refusal = Request(port(), "POST", std::string("/vc/emit?mode=A&by=") + by,
                                   testing_server::OwnPageHeaders(port()));
    EXPECT_EQ(refusal.body.rfind("{\"ok\":false,\"report\":\"ERROR: the approver's name must be a plain name", 0), 0u)
        << by << " " << refusal.body;
  }
}

// A diff of any size answers within bounded work and bytes: a 5 MB file
// changed on every line, and two unlike versions of many short repeated
// lines (whose alignment stops at its cost bound), each come back with as
// many lines as the route carries and "truncated" saying the rest was left out.
TEST_F(VcRoutes, HugeDiffsAreCappedAndSaySo) {
  const std::string project = work() + "/huge";
  const std::string staging = work() + "/staging";
  std::string every1, every2, unlike1, unlike2;
  for (int i = 0; every1.size() < (5u << 20); ++i) {
    every1 += "line " + std::to_string(i) + " of the big file ......................................\n";
    every2 += "line " + std::to_string(i) + " CHANGED, as is every line ...........................\n";
  }
  std::uint32_t seed = 7;
  const auto letter = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16 & 1 ? "a\n" : "b\n"; };
  while (unlike1.size() < (5u << 20)) {
    unlike1 += letter();
    unlike2 += letter();
  }
  Write(project + "/every.txt", every1);
  Write(project + "/unlike.txt", unlike1);
  Answer added = Request(port(), "POST", "/vc/add?dir=" + Encoded(project));
  if (added.body.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(added.body.rfind("{\"ok\":true", 0), 0u) << added.body;
  // Whole files moved in, so the watcher never takes a half-written one.
  Write(staging + "/every.txt", every2);
  Write(staging + "/unlike.txt", unlike2);
  std::filesystem::rename(staging + "/every.txt", project + "/every.txt");
  std::filesystem::rename(staging + "/unlike.txt", project + "/unlike.txt");

  const struct {
    const char* name;
    std::size_t aLines;
    bool coarse;
    const char* firstLine;
  } cases[] = {
      {"every.txt", static_cast<std::size_t>(std::count(every1.begin(), every1.end(), '\n')), false,
       "-line 0 of the big file"},
      {"unlike.txt", unlike1.size() / 2, true, nullptr},
  };
  for (const auto& c : cases) {
    const std::string file = project + "/" + c.name;
    ASSERT_TRUE(testing_proc::Eventually(
        [&] { return Request(port(), "GET", "/vc/log?path=" + Encoded(file)).body.find("\"current\":2,") != std::string::npos; },
        std::chrono::milliseconds(60000)))
        << c.name;
    const Answer diff = Request(port(), "GET", "/vc/diff?a=1&b=2&path=" + Encoded(file));
    ASSERT_EQ(diff.status, "200 OK") << c.name;
    EXPECT_LT(diff.body.size(), 2u << 20) << c.name;
    JsonReader reader(diff.body);
    const JsonValue answer = ParseJsonText(reader);
    ASSERT_TRUE(reader.ok) << c.name;
    EXPECT_EQ(JsonMemberText(answer, "truncated", ""), "true") << c.name;
    EXPECT_EQ(JsonMemberText(answer, "coarse", ""), c.coarse ? "true" : "false") << c.name;
    EXPECT_EQ(JsonMemberText(answer, "aLines", ""), std::to_string(c.aLines)) << c.name;
    const JsonValue* hunks = JsonObjectMember(answer, "hunks");
    ASSERT_TRUE(hunks != nullptr && !hunks->items.empty()) << c.name;
    std::size_t lines = 0, bytes = 0;
    for (const JsonValue& hunk : hunks->items) {
      for (const JsonValue& line : JsonObjectMember(hunk, "lines")->items) {
        ++lines;
        bytes += line.text.size();
      }
    }
    // The route's caps: 20,000 lines, 1 MiB of line bytes; the one that
    // stopped it is reached.
    EXPECT_LE(lines, 20000u) << c.name;
    EXPECT_LE(bytes, 1u << 20) << c.name;
    EXPECT_TRUE(lines == 20000u || bytes > (1u << 20) - 100) << c.name << " " << lines << " " << bytes;
    const JsonValue& first = JsonObjectMember(hunks->items.front(), "lines")->items.front();
    if (c.firstLine != nullptr) {
      EXPECT_EQ(first.text.rfind(c.firstLine, 0), 0u) << first.text;
    }
  }
}

namespace {

// The lines of a text as the views number them (1-based; k LF bytes make
// k + 1 lines).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::size_t Number(const JsonValue* value) { return value == nullptr ? 0 : static_cast<std::size_t>(value->number); }

}  // namespace

// Every route that hands the page lines of a file cuts them alike: no line
// goes whole past 64 KiB, a window carries at most 1 MiB of lines in all
// however many long lines it holds, each cut says whose line it is and how
// long, and asking /vc/open for the rest from the cut on gives back the
// whole line, byte for byte.
TEST_F(VcRoutes, EveryRouteThatSendsLinesCutsThemAlike) {
  constexpr std::size_t kPiece = 65536, kWindow = 1u << 20;
  const std::string project = work() + "/long";
  const std::string staging = work() + "/staging";
  // 24 lines of 100 KiB (each its own letter, then a changed tail in v2),
  // and one line of 3 MB that v2 grows at its end.
  std::map<std::string, std::vector<std::string>> versions;  // "<file> v<n>" -> its text
  std::string wide1 = "head", wide2 = "head";
  for (int i = 0; i < 24; ++i) {
    const std::string body(100 * 1024, static_cast<char>('a' + i));
    wide1 += "\n" + body + " one";
    wide2 += "\n" + body + " two";
  }
  std::string one1(3u << 20, 'x');
  for (std::size_t i = 0; i < one1.size(); i += 1000) one1[i] = static_cast<char>('A' + i / 1000 % 26);
  const std::string one2 = one1 + " and more";
  Write(project + "/wide.txt", wide1);
  Write(project + "/one.txt", one1);
  Answer added = Request(port(), "POST", "/vc/add?dir=" + Encoded(project));
  ASSERT_EQ(added.body.rfind("{\"ok\":true", 0), 0u) << added.body;
  Write(staging + "/wide.txt", wide2);
  Write(staging + "/one.txt", one2);
  for (const char* name : {"wide.txt", "one.txt"}) {
    std::filesystem::rename(staging + "/" + name, project + "/" + name);
    const std::string file = project + "/" + name;
    ASSERT_TRUE(testing_proc::Eventually(
        [&] { return Request(port(), "GET", "/vc/log?path=" + Encoded(file)).body.find("\"current\":2,") != std::string::npos; },
        std::chrono::milliseconds(60000)))
        << name;
  }
  versions["wide.txt v1"] = LinesOf(wide1);
  versions["wide.txt v2"] = LinesOf(wide2);
  versions["one.txt v1"] = LinesOf(one1);
  versions["one.txt v2"] = LinesOf(one2);

  const struct {
    const char* name;
    const char* file;
    std::string query;  // after the path
    std::size_t lines;  // lines the answer carries
    std::size_t cuts;
  } cases[] = {
      {"a run of many long lines", "wide.txt", "&version=2&from=1&count=400", 25, 24},
      {"a run of one long line", "one.txt", "&version=1&from=1&count=400", 1, 1},
      // A diff stops once its pieces fill the window (and says truncated).
      {"a diff of many long lines", "wide.txt", "&a=1&b=2&context=1", 17, 16},
      {"a diff of one long line", "one.txt", "&a=1&b=2", 2, 2},
  };
  for (const auto& c : cases) {
    const std::string path = project + "/" + c.file;
    const bool diff = c.query.rfind("&a=", 0) == 0;
    const Answer answer = Request(port(), "GET", std::string(diff ? "/vc/diff" : "/vc/open") + "?path=" + Encoded(path) + c.query);
    JsonReader reader(answer.body);
    const JsonValue json = ParseJsonText(reader);
    ASSERT_TRUE(reader.ok && JsonMemberText(json, "ok", "") == "true") << c.name << " " << answer.body.substr(0, 300);
    // Each row: whose line it is (version, number), the piece it carries
    // and its cut, if any.
    struct Row {
      std::size_t version, line;
      std::string piece;
      const JsonValue* cut = nullptr;
    };
    std::vector<Row> rows;
    std::size_t cutCount = 0;
    const auto cutOf = [&](const JsonValue* cuts, std::size_t version, std::size_t line) -> const JsonValue* {
      for (const JsonValue& cut : cuts->items) {
        if (Number(JsonObjectMember(cut, "line")) == line &&
            (!diff || Number(JsonObjectMember(cut, "version")) == version))
          return &cut;
      }
      return nullptr;
    };
    if (diff) {
      const std::size_t va = Number(JsonObjectMember(json, "va")), vb = Number(JsonObjectMember(json, "vb"));
      for (const JsonValue& hunk : JsonObjectMember(json, "hunks")->items) {
        std::size_t a = Number(JsonObjectMember(hunk, "a")), b = Number(JsonObjectMember(hunk, "b"));
        const JsonValue* cuts = JsonObjectMember(hunk, "cuts");
        cutCount += cuts->items.size();
        for (const JsonValue& line : JsonObjectMember(hunk, "lines")->items) {
          const char mark = line.text[0];
          Row row{mark == '-' ? va : vb, mark == '-' ? a : b, line.text.substr(1)};
          row.cut = cutOf(cuts, row.version, row.line);
          rows.push_back(row);
          if (mark != '+') ++a;
          if (mark != '-') ++b;
        }
      }
    } else {
      const std::size_t version = Number(JsonObjectMember(json, "version"));
      std::size_t line = Number(JsonObjectMember(json, "from"));
      const JsonValue* cuts = JsonObjectMember(json, "cuts");
      cutCount = cuts->items.size();
      for (const JsonValue& text : JsonObjectMember(json, "lines")->items) {
        rows.push_back({version, line, text.text, cutOf(cuts, version, line)});
        ++line;
      }
    }
    EXPECT_EQ(rows.size(), c.lines) << c.name;
    EXPECT_EQ(cutCount, c.cuts) << c.name;
    std::size_t carried = 0;
    bool joinedOne = false;
    for (const Row& row : rows) {
      carried += row.piece.size();
      const std::string& whole = versions[std::string(c.file) + " v" + std::to_string(row.version)].at(row.line - 1);
      EXPECT_LE(row.piece.size(), kPiece) << c.name << " line " << row.line;
      EXPECT_EQ(whole.rfind(row.piece, 0), 0u) << c.name << " line " << row.line;
      ASSERT_EQ(row.cut == nullptr, row.piece == whole) << c.name << " line " << row.line;
      if (row.cut == nullptr) continue;
      EXPECT_EQ(Number(JsonObjectMember(row.cut, "from")), 0u) << c.name;
      EXPECT_EQ(Number(JsonObjectMember(row.cut, "to")), row.piece.size()) << c.name;
      EXPECT_EQ(Number(JsonObjectMember(row.cut, "bytes")), whole.size()) << c.name;
      if (joinedOne) continue;
      // The rest of the first cut line, as the page asks for it.
      joinedOne = true;
      std::string joined = row.piece;
      for (int asks = 0; joined.size() < whole.size() && asks < 100; ++asks) {
        const Answer more = Request(port(), "GET", "/vc/open?path=" + Encoded(path) + "&version=" +
                                                     std::to_string(row.version) + "&from=" + std::to_string(row.line) +
                                                     "&at=" + std::to_string(joined.size()) + "&count=1");
        JsonReader moreReader(more.body);
        const JsonValue rest = ParseJsonText(moreReader);
        ASSERT_TRUE(moreReader.ok) << more.body.substr(0, 200);
        joined += JsonObjectMember(rest, "lines")->items.at(0).text;
      }
      EXPECT_EQ(joined, whole) << c.name << " line " << row.line;
    }
    EXPECT_LE(carried, kWindow) << c.name;
  }
}
