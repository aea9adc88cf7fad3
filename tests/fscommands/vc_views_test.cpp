// The workstation's read views of version control: names arrive as values,
// so blanks, < >, quotes and UTF-8 all work; big content comes in parts;
// numbers are checked; and what an approval would write is told before it
// writes anything, then stamped with the approver's name.
#include "fscommands/vc_views.h"

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "fscommands/emit_verbs.h"
#include "tests/fscommands/fs_fixture.h"
#include "support/store_loading.h"
#include "tests/fscommands/json_check.h"

namespace {

class VcViewsTest : public FsFixture {
 protected:
  VcViewAnswer View(const std::string& view, const std::map<std::string, std::string>& params) {
    const VcViewAnswer answer = RunVcView(*console_, view, [&](const char* name) {
      auto found = params.find(name);
      return found == params.end() ? std::string() : found->second;
    });
    EXPECT_TRUE(json_check::Reader(answer.json).Document()) << answer.json;
    return answer;
  }
  // A store path checked in again with new content (a second version).
  void Change(VcStore& store, const std::string& key, const std::string& content) {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    mrw::File* file = store.FindFile(key);
    ASSERT_NE(file, nullptr);
    file->workingBytes = content;
    ASSERT_TRUE(store.CheckInFile(file, false)) << store.lastError;
  }
};

TEST_F(VcViewsTest, FilesOfAFolderWhateverTheirNames) {
  const std::string root = work_ / "two words";
  VcStore& store = Enroll(root);
  Create("a b<c>.txt", "one\n", &store);
  Create("sub/q\"'\xc3\xa9.txt", "x", &store);
  Create("sub/b\\s\t\x7f.txt", "xy", &store);
  Create("sub2/z.txt", "z", &store);
  const VcViewAnswer all = View("files", {{"dir", root + "/"}});
  EXPECT_EQ(all.status, "200 OK");
  EXPECT_EQ(all.json, "{\"ok\":true,\"dir\":\"" + root + "\",\"root\":\"" + root +
                          "\",\"sub\":\"\",\"active\":false,\"loading\":false,\"files\":["
                          "{\"key\":\"a b<c>.txt\",\"v\":1,\"deleted\":false,\"size\":4},"
                          "{\"key\":\"sub/b\\\\s\\t\x7f.txt\",\"v\":1,\"deleted\":false,\"size\":2},"
                          "{\"key\":\"sub/q\\\"'\xc3\xa9.txt\",\"v\":1,\"deleted\":false,\"size\":1},"
                          "{\"key\":\"sub2/z.txt\",\"v\":1,\"deleted\":false,\"size\":1}]}");
  // A sibling whose name starts with the same letters is not below "sub".
  const VcViewAnswer below = View("files", {{"dir", root + "/sub"}});
  EXPECT_NE(below.json.find("\"sub\":\"sub\""), std::string::npos) << below.json;
  EXPECT_EQ(below.json.find("sub2/z.txt"), std::string::npos) << below.json;

  const struct {
    std::string dir;
    const char* status;
    const char* error;
  } refusals[] = {
      {"", "400 Bad Request", "dir required: the absolute path of an enrolled folder"},
      {"two words", "400 Bad Request", "dir must be an absolute path"},
      {work_ / "elsewhere", "404 Not Found", " is not an enrolled folder or inside one"},
  };
  for (const auto& r : refusals) {
    const VcViewAnswer answer = View("files", {{"dir", r.dir}});
    EXPECT_EQ(answer.status, r.status) << r.dir;
    EXPECT_NE(answer.json.find(r.error), std::string::npos) << answer.json;
  }
}

// The keys of a files answer, in order and as the JSON writes them, then
// "|" and the total, matched and offset members ("" when absent).
std::string VcViewsPageOf(const std::string& json) {
  std::string keys;
  for (std::size_t at = json.find("{\"key\":\""); at != std::string::npos; at = json.find("{\"key\":\"", at)) {
    at += 8;
    std::size_t end = at;
    while (json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    keys += (keys.empty() ? "" : ",") + json.substr(at, end - at);
  }
  const std::size_t counts = json.find(",\"total\":");
  return keys + "|" + (counts == std::string::npos ? "" : json.substr(counts + 1, json.find(",\"files\"") - counts - 1));
}

// A page asks for what it shows: a window of the files in key order that
// match a filter on the name below the folder; without paging the whole
// list comes as it always has.
TEST_F(VcViewsTest, FilesComeAPageAtATimeFilteredOnTheServer) {
  const std::string root = work_ / "paged";
  VcStore& store = Enroll(root);
  for (const char* key : {"Alpha.txt", "beta.txt", "sub/alpha2.txt", "sub/Gamma.md", "we<ird> \"q\".txt"}) {
    Create(key, "x", &store);
  }
  const struct {
    std::map<std::string, std::string> params;
    std::string page;
  } cases[] = {
      {{}, "Alpha.txt,beta.txt,sub/Gamma.md,sub/alpha2.txt,we<ird> \\\"q\\\".txt|"},
      {{{"limit", "2"}}, "Alpha.txt,beta.txt|\"total\":5,\"matched\":5,\"offset\":0"},
      {{{"offset", "1"}, {"limit", "2"}}, "beta.txt,sub/Gamma.md|\"total\":5,\"matched\":5,\"offset\":1"},
      {{{"offset", "4"}, {"limit", "2"}}, "we<ird> \\\"q\\\".txt|\"total\":5,\"matched\":5,\"offset\":4"},
      {{{"offset", "5"}, {"limit", "2"}}, "|\"total\":5,\"matched\":5,\"offset\":5"},
      {{{"offset", "999999999999"}}, "|\"total\":5,\"matched\":5,\"offset\":999999999999"},
      {{{"limit", "0"}, {"offset", "3"}}, "sub/alpha2.txt,we<ird> \\\"q\\\".txt|\"total\":5,\"matched\":5,\"offset\":3"},
      {{{"filter", "ALPHA"}}, "Alpha.txt,sub/alpha2.txt|\"total\":5,\"matched\":2,\"offset\":0"},
      {{{"filter", "alpha"}, {"offset", "1"}, {"limit", "1"}}, "sub/alpha2.txt|\"total\":5,\"matched\":2,\"offset\":1"},
      // The filter is text, never a pattern, and any byte in it is safe.
      {{{"filter", "<ird> \""}}, "we<ird> \\\"q\\\".txt|\"total\":5,\"matched\":1,\"offset\":0"},
      {{{"filter", ".*"}}, "|\"total\":5,\"matched\":0,\"offset\":0"},
      {{{"filter", std::string("a\0", 2)}}, "|\"total\":5,\"matched\":0,\"offset\":0"},
      {{{"filter", "\xff\"\\<script>"}}, "|\"total\":5,\"matched\":0,\"offset\":0"},
      // Below a sub-folder the filter reads the names below it.
      {{{"dir", root + "/sub"}, {"filter", "sub"}}, "|\"total\":2,\"matched\":0,\"offset\":0"},
      {{{"dir", root + "/sub"}, {"filter", "G"}}, "sub/Gamma.md|\"total\":2,\"matched\":1,\"offset\":0"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> params = c.params;
    params.emplace("dir", root);
    const VcViewAnswer answer = View("files", params);
    EXPECT_EQ(answer.status, "200 OK") << answer.json;
    EXPECT_EQ(VcViewsPageOf(answer.json), c.page) << answer.json;
  }
  // An empty folder pages too.
  const std::string empty = work_ / "empty";
  Enroll(empty);
  EXPECT_EQ(VcViewsPageOf(View("files", {{"dir", empty}, {"limit", "200"}}).json),
            "|\"total\":0,\"matched\":0,\"offset\":0");
  for (const auto& [name, value] : std::map<std::string, std::string>{{"offset", "-1"}, {"limit", "2x"}}) {
    const VcViewAnswer answer = View("files", {{"dir", root}, {name, value}});
    EXPECT_EQ(answer.status, "400 Bad Request") << name;
    EXPECT_NE(answer.json.find("the " + name + " must be a whole number"), std::string::npos) << answer.json;
  }
}

TEST_F(VcViewsTest, LogDiffAndContentOfAFileNamedWithAngles) {
  const std::string root = work_ / "p";
  VcStore& store = Enroll(root);
  const std::string name = "x<y> \"q\".txt";
  Create(name, "a\nb\nc\n", &store);
  Change(store, name, "a\nB\nc\n\xc3\xa9t\xc3\xa9\n");
  const std::string path = root + "/" + name;

  const VcViewAnswer log = View("log", {{"path", path}});
  EXPECT_EQ(log.status, "200 OK");
  EXPECT_NE(log.json.find("\"key\":\"x<y> \\\"q\\\".txt\",\"current\":2"), std::string::npos) << log.json;
  EXPECT_NE(log.json.find("{\"v\":2,\"author\":\"cli\""), std::string::npos) << log.json;

  const VcViewAnswer diff = View("diff", {{"path", path}, {"a", "1"}, {"context", "0"}});
  EXPECT_NE(diff.json.find("\"va\":1,\"vb\":2"), std::string::npos) << diff.json;
  EXPECT_NE(diff.json.find("\"hunks\":[{\"a\":2,\"b\":2,\"lines\":[\"-b\",\"+B\"],\"cuts\":[]},{\"a\":4,"
                           "\"b\":4,\"lines\":[\"+\xc3\xa9t\xc3\xa9\"],\"cuts\":[]}]"),
            std::string::npos)
      << diff.json;

  // The first part is cut on a character boundary: "é" is two bytes.
  const VcViewAnswer part = View("open", {{"path", path}, {"limit", "7"}});
  EXPECT_NE(part.json.find("\"size\":12,\"binary\":false,\"shown\":6,\"truncated\":true,\"text\":\"a\\nB\\nc\\n\""),
            std::string::npos)
      << part.json;
  const VcViewAnswer old = View("open", {{"path", path}, {"version", "1"}, {"limit", "0"}});
  EXPECT_NE(old.json.find("\"truncated\":false,\"text\":\"a\\nb\\nc\\n\""), std::string::npos) << old.json;
  const VcViewAnswer lines = View("open", {{"path", path}, {"from", "2"}, {"count", "9"}});
  EXPECT_NE(lines.json.find("\"lineCount\":5,\"from\":2,\"at\":0,\"lines\":[\"B\",\"c\",\"\xc3\xa9t\xc3\xa9\",\"\"]"),
            std::string::npos)
      << lines.json;

  const struct {
    const char* view;
    std::map<std::string, std::string> params;
    const char* status;
    const char* error;
  } refusals[] = {
      {"diff", {{"path", path}, {"a", "1x"}}, "400 Bad Request", "the version a must be a whole number"},
      {"diff", {{"path", path}, {"a", "-1"}}, "400 Bad Request", "the version a must be a whole number"},
      {"diff", {{"path", path}, {"a", "7"}}, "404 Not Found", "has no v7"},
      {"open", {{"path", path}, {"version", "3"}}, "404 Not Found", "has no v3"},
      {"open", {{"path", path}, {"count", "10001"}}, "400 Bad Request", "the line count must be a whole number"},
      {"log", {{"path", root + "/nothing.txt"}}, "404 Not Found", "no such file: "},
      {"log", {}, "400 Bad Request", "path required"},
      {"nope", {}, "404 Not Found", "no version-control view named nope"},
  };
  for (const auto& r : refusals) {
    const VcViewAnswer answer = View(r.view, r.params);
    EXPECT_EQ(answer.status, r.status) << r.view << " " << answer.json;
    EXPECT_NE(answer.json.find(r.error), std::string::npos) << answer.json;
  }
}

// A large version is read as windows of lines: each run carries every line
// asked for (up to the version's end) and says how many lines the version
// has; past a megabyte in all, each line of the run comes as an equal piece
// of it, so the window stays within the bound whatever its lines hold.
TEST_F(VcViewsTest, ALargeVersionIsReadAsRunsOfLines) {
  const std::string root = work_ / "big";
  VcStore& store = Enroll(root);
  std::string many;
  for (int i = 0; i < 3000; ++i) many += std::to_string(100000 + i) + std::string(993, '.') + "\n";
  Create("many.txt", many, &store);
  Change(store, "many.txt", std::string(1500000, 'x') + "\nend");
  const std::string path = root + "/many.txt";
  // (version, from, count) -> the first and last lines' first six bytes and how many came.
  const struct {
    const char* version;
    const char* from;
    const char* count;
    std::string seen;
  } runs[] = {
      {"1", "1", "2000", "3001 lines: 100000..101999 (2000)"},
      {"1", "1050", "10000", "3001 lines: 101049.. (1952)"},
      {"1", "2099", "10000", "3001 lines: 102098.. (903)"},
      {"1", "3001", "5", "3001 lines: .. (1)"},
      {"1", "3002", "5", "3001 lines:  (0)"},
      // The 1.5 MB line comes as its first piece, and the run goes on.
      {"2", "1", "2", "2 lines: xxxxxx..end (2)"},
      {"2", "2", "2", "2 lines: end..end (1)"},
  };
  for (const auto& r : runs) {
    const VcViewAnswer answer = View("open", {{"path", path}, {"version", r.version}, {"from", r.from}, {"count", r.count}});
    const std::string& json = answer.json;
    const std::size_t counted = json.find("\"lineCount\":");
    const std::size_t list = json.find("\"lines\":[");
    ASSERT_NE(counted, std::string::npos) << json.substr(0, 200);
    ASSERT_NE(list, std::string::npos) << json.substr(0, 200);
    std::vector<std::string> lines;
    const std::size_t close = json.find("],\"cuts\":[", list);
    for (std::size_t at = json.find('"', list + 9); at < close; at = json.find('"', at)) {
      const std::size_t end = json.find('"', at + 1);
      lines.push_back(json.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    std::size_t carried = 0;
    for (const std::string& line : lines) carried += line.size();
    EXPECT_LE(carried, kLineWindowBytes) << r.version << " " << r.from;
    std::string seen = json.substr(counted + 12, json.find(',', counted) - counted - 12) + " lines: ";
    if (!lines.empty()) seen += lines.front().substr(0, 6) + ".." + lines.back().substr(0, 6);
    seen += " (" + std::to_string(lines.size()) + ")";
    EXPECT_EQ(seen, r.seen) << r.version << " " << r.from;
  }
}

TEST_F(VcViewsTest, PreviewSaysWhatAnApprovalWritesAndTheApproverIsStamped) {
  const std::string root = work_ / "p";
  VcStore& store = Enroll(root, true);
  Create("a.txt", "first\n", &store);
  Create("same.txt", "s\n", &store);
  Change(store, "a.txt", "second\n");
  // The whole store as it is now, written out: the preview tells which
  // files a mode B write would replace.
  ASSERT_EQ(Run("fsvctl:emit", "bob").rfind("PENDING #1", 0), 0u);
  const std::string out = work_ / "out";
  ASSERT_TRUE(MakeDirectories(out));
  ASSERT_TRUE(WriteFileBytes(out + "/a.txt", "old bytes"));
  const VcViewAnswer b = View("preview", {{"id", "1"}, {"mode", "B"}, {"dest", out}});
  EXPECT_EQ(b.status, "200 OK") << b.json;
  EXPECT_NE(b.json.find("\"counts\":{\"write\":2,\"unchanged\":0,\"delete\":0,\"notYet\":0,\"skip\":0,"
                        "\"unreadable\":0}"),
            std::string::npos)
      << b.json;
  EXPECT_NE(b.json.find("{\"key\":\"a.txt\",\"action\":\"write\",\"from\":2,\"now\":2,\"deletedNow\":false,"
                        "\"target\":\"" + out + "/a.txt\",\"exists\":true,\"existingSize\":9}"),
            std::string::npos)
      << b.json;
  EXPECT_EQ(Disk(out + "/a.txt"), "old bytes");  // a preview writes nothing

  const struct {
    std::map<std::string, std::string> params;
    const char* status;
    const char* error;
  } refusals[] = {
      {{{"id", "1"}, {"mode", "C"}}, "400 Bad Request", "choose a target"},
      {{{"id", "1"}, {"mode", "B"}, {"dest", "relative"}}, "400 Bad Request", "absolute destination"},
      {{{"id", "9"}, {"mode", "A"}}, "404 Not Found", "no emit #9 waits for approval"},
  };
  for (const auto& r : refusals) {
    const VcViewAnswer answer = View("preview", r.params);
    EXPECT_EQ(answer.status, r.status) << answer.json;
    EXPECT_NE(answer.json.find(r.error), std::string::npos) << answer.json;
  }

  // Mode A over the current files from the first version: the versions it
  // makes carry the approver's name; the store keeps its own author.
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    mrw::File* file = store.FindFile("a.txt");
    file->history[0].dateTime = file->history[1].dateTime;
    file->history[0].dateTime[0] = 2000;  // v1 long ago, v2 now
  }
  const std::string report = ExecuteApprovedEmit(*console_, store, "", 'A', "", "2001-01-01 00:00:00", "ada");
  EXPECT_EQ(report, "emit restore-in-place as-of 2001-01-01 00:00:00: 1 written, 0 unchanged, 1 not-yet-existing "
                    "skipped; new versions recorded as ada");
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const mrw::File* file = store.FindFile("a.txt");
  EXPECT_EQ(file->workingBytes, "first\n");
  EXPECT_EQ(AuthorText(file->history.back().author), "ada");
  EXPECT_EQ(store.author, "cli");
  EXPECT_TRUE(store.stampAs.empty());
}

// An old version a load left on disk is read from its archived copy; one
// whose copy is gone fails its file in the preview and in the approval,
// and the history, diff and content views say so in one sentence.
TEST_F(VcViewsTest, OldVersionsLeftOnDiskAreReadOrReportedUnreadable) {
  const std::string root = work_ / "p";
  VcStore& store = Enroll(root, true);
  Create("a.txt", "first\n", &store);
  Change(store, "a.txt", "second\n");
  const std::string copy = work_ / "a.v1";
  ASSERT_TRUE(WriteFileBytes(copy, "first\n"));
  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    VersionRecord& v1 = store.FindFile("a.txt")->history[0];
    v1.bytes.clear();
    v1.onDisk.Set(copy, 6);
    v1.dateTime[0] = 2000;
  }
  const std::string file = root + "/a.txt";
  EXPECT_NE(View("diff", {{"path", file}, {"a", "1"}}).json.find("\"-first\",\"+second\""), std::string::npos);
  EXPECT_NE(View("open", {{"path", file}, {"version", "1"}}).json.find("\"text\":\"first\\n\""), std::string::npos);
  EXPECT_NE(View("log", {{"path", file}}).json.find("{\"v\":1,"), std::string::npos);
  const std::string asof = "2001-01-01 00:00:00";
  EXPECT_NE(View("preview", {{"mode", "A"}, {"asof", asof}}).json.find("\"action\":\"write\",\"from\":1"),
            std::string::npos);

  {
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    store.FindFile("a.txt")->history[0].unreadable = true;
  }
  const VcViewAnswer diff = View("diff", {{"path", file}, {"a", "1"}});
  EXPECT_EQ(diff.status, "409 Conflict") << diff.json;
  EXPECT_NE(diff.json.find("v1 of " + file + " cannot be read"), std::string::npos) << diff.json;
  EXPECT_NE(View("preview", {{"mode", "A"}, {"asof", asof}}).json.find("\"unreadable\":1"), std::string::npos);
  EXPECT_EQ(ExecuteApprovedEmit(*console_, store, "", 'A', "", asof, "ada"),
            "ERROR: emit restore-in-place as-of " + asof + ": 0 written, 0 unchanged; new versions recorded as ada, 1 "
            "failed");
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  EXPECT_EQ(store.FindFile("a.txt")->workingBytes, "second\n");
}

// A line of any length is handed out in pieces: each run says which bytes
// of which line it cut, a piece never splits a UTF-8 character, and asking
// on from each cut's end gives the whole line back, byte for byte.
TEST_F(VcViewsTest, ALongLineComesInPiecesThatJoinToTheWholeLine) {
  const std::string root = work_ / "wide";
  VcStore& store = Enroll(root);
  std::string wide;
  // Two-byte characters from an odd offset on, so a piece's byte limit
  // lands inside one.
  wide += "<";
  while (wide.size() < 3 * kLinePieceBytes + 100) wide += "\xc3\xa9";
  Create("wide.txt", "head\n" + wide + "\ntail", &store);
  const std::string path = root + "/wide.txt";
  // A member of the answer's first cut.
  const auto member = [](const std::string& json, const std::string& name) {
    const std::size_t at = json.find("\"" + name + "\":", json.find("\"cuts\":["));
    return at == std::string::npos ? std::string("?") : json.substr(at + name.size() + 3, json.find_first_of(",}]", at + name.size() + 3) - at - name.size() - 3);
  };
  const VcViewAnswer first = View("open", {{"path", path}, {"from", "1"}, {"count", "3"}});
  EXPECT_NE(first.json.find("\"lines\":[\"head\",\"<\xc3\xa9"), std::string::npos) << first.json.substr(0, 200);
  EXPECT_NE(first.json.find("\",\"tail\"],\"cuts\":[{\"line\":2,\"from\":0,"), std::string::npos);
  EXPECT_EQ(member(first.json, "bytes"), std::to_string(wide.size()));

  std::string joined;
  std::string at = "0";
  int pieces = 0;
  while (pieces < 10) {
    const VcViewAnswer piece = View("open", {{"path", path}, {"from", "2"}, {"at", at}, {"count", "1"}});
    const std::size_t open = piece.json.find("\"lines\":[\"") + 10;
    const std::string text = piece.json.substr(open, piece.json.find('"', open) - open);
    ASSERT_LE(text.size(), kLinePieceBytes);
    EXPECT_EQ(member(piece.json, "from"), at);
    joined += text;
    ++pieces;
    at = member(piece.json, "to");
    if (at == member(piece.json, "bytes")) break;
  }
  EXPECT_EQ(pieces, 4);
  EXPECT_EQ(joined, wide);
  // Past the line's end: an empty piece that says so, never the next line.
  const VcViewAnswer past = View("open", {{"path", path}, {"from", "2"}, {"at", "99999999"}, {"count", "1"}});
  EXPECT_NE(past.json.find("\"lines\":[\"\"],\"cuts\":[{\"line\":2"), std::string::npos) << past.json;
  EXPECT_EQ(View("open", {{"path", path}, {"from", "2"}, {"at", "-1"}}).status, "400 Bad Request");
}

// While the resident still loads its stores, the list of files answers
// from the stores it has and says so; a folder whose store is not loaded
// yet gets an empty page, not a refusal. Views that name one file wait.
TEST_F(VcViewsTest, FilesAnswerDuringALoadAndSaySo) {
  const std::string root = work_ / "loaded";
  VcStore& store = Enroll(root);
  Create("a.txt", "a", &store);
  SetStoresLoading(true);
  const VcViewAnswer loaded = View("files", {{"dir", root}});
  const VcViewAnswer coming = View("files", {{"dir", work_ / "not yet"}, {"limit", "200"}});
  // A store whose registration still holds its lock (writing its load
  // record) is not waited for: the list answers at once, as for a store
  // still loading.
  VcViewAnswer held;
  {
    std::promise<void> taken, done;
    std::thread registration([&] {
      std::lock_guard<std::recursive_mutex> hold(store.lock);
      taken.set_value();
      // Let go in the end even if the list waited for it (and then fails).
      done.get_future().wait_for(std::chrono::seconds(10));
    });
    taken.get_future().wait();
    held = View("files", {{"dir", root}});
    done.set_value();
    registration.join();
  }
  SetStoresLoading(false);
  EXPECT_NE(held.json.find("\"loading\":true,\"files\":[]"), std::string::npos) << held.json;
  EXPECT_NE(loaded.json.find("\"loading\":true,\"files\":[{\"key\":\"a.txt\""), std::string::npos) << loaded.json;
  EXPECT_EQ(coming.status, "200 OK");
  EXPECT_NE(coming.json.find("\"loading\":true,\"total\":0,\"matched\":0,\"offset\":0,\"files\":[]"),
            std::string::npos) << coming.json;
  EXPECT_EQ(View("files", {{"dir", work_ / "not yet"}}).status, "404 Not Found");
  EXPECT_FALSE(VcViewWaitsForStores("files"));
  for (const char* view : {"log", "diff", "open", "changes", "preview", "nonesuch"}) {
    EXPECT_TRUE(VcViewWaitsForStores(view)) << view;
  }
}

}  // namespace
