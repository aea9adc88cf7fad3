// Bytes checked against the digest they were saved with, end to end with
// the real mw: a copy replaced while no resident ran by other bytes of the
// same size, or a record of the last stop that names other bytes, is never
// taken for its version; a mirror copy gone or damaged while the working
// file still holds its version's bytes is written again from them, and no
// version is added. Every door that reads a damaged version says
// "damaged: ..." and exits 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "restarted_resident.h"
#include "outside_write.h"

namespace {

std::string DigestE2ERead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void DigestE2EWrite(const std::string& path, const std::string& bytes) { ASSERT_TRUE(testing_mw::WriteInPlace(path, bytes)) << path; }

bool DigestE2EHas(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A file of that name in the mirror (archive folders, whose names begin
// with ".", left out) or, with `archived`, the archived copy N of it.
std::string MirrorFileOf(const std::string& conf, const std::string& name, int archived = 0) {
  const std::string wanted = archived == 0 ? name : name + ".xx" + std::to_string(archived);
  for (auto it = std::filesystem::recursive_directory_iterator(conf + "/.versioncontrol");
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string base = it->path().filename();
    if (it->is_directory() && base[0] == '.' && archived == 0) it.disable_recursion_pending();
    if (it->is_regular_file() && base == wanted) return it->path();
  }
  return std::string();
}

// The record line of `from` takes the digest field of the line of `to`.
void GiveRecordLineTheDigestOf(const std::string& record, const std::string& from, const std::string& to) {
  std::string text = DigestE2ERead(record);
  auto digestOf = [&](const std::string& name) -> std::size_t {
    const std::size_t line = text.find("\n" + name + "\t");
    return line == std::string::npos ? line : text.find("digest=", line);
  };
  const std::size_t at = digestOf(from);
  const std::size_t other = digestOf(to);
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_NE(other, std::string::npos) << text;
  text.replace(at, 7 + 16, text.substr(other, 7 + 16));
  DigestE2EWrite(record, text);
}

constexpr const char kLost[] = "(no copy)";

struct DigestRow {
  const char* file;
  const char* damage;
  // Done while the resident is down: the project, the mirror copy, the record.
  std::function<void(const std::string& project, const std::string& mirror, const std::string& record)> apply;
  // Each version's bytes after the damage: "" for one that is damaged,
  // kLost for one whose copy is gone.
  std::vector<std::string> versions;
  bool mirrorRebuilt;  // the mirror copy holds v1's bytes again after the start
};

// Each file has v1 "<stem> 1\n" (its first copy) and v2 "<stem> 2\n" (a
// check-in) before the damage; other.txt has "other 02\n", of v2's size.
const DigestRow kDigestRows[] = {
    {"kept.txt", "mirror copy replaced by other bytes of the same size",
     [](const std::string&, const std::string& mirror, const std::string&) { DigestE2EWrite(mirror, "KEPT 2\n"); },
     {"kept 2\n"},
     false},
    {"edited.txt", "mirror copy replaced by other bytes of the same size, working file edited",
     [](const std::string& project, const std::string& mirror, const std::string&) {
       DigestE2EWrite(mirror, "EDITED 2\n");
       DigestE2EWrite(project + "/edited.txt", "edited 3\n");
     },
     {"", "edited 3\n"},
     false},
    {"gone.txt", "mirror copy removed, working file unchanged",
     [](const std::string&, const std::string& mirror, const std::string&) {
       ASSERT_TRUE(std::filesystem::remove(mirror));
     },
     {"gone 2\n"},
     true},
    {"lost.txt", "mirror copy removed, working file edited: the version's bytes are gone, no later one shifts",
     [](const std::string& project, const std::string& mirror, const std::string&) {
       ASSERT_TRUE(std::filesystem::remove(mirror));
       DigestE2EWrite(project + "/lost.txt", "lost 3\n");
     },
     {kLost, "lost 3\n"},
     false},
    {"record.txt", "working file given other bytes of the same size, its record line their digest",
     [](const std::string& project, const std::string&, const std::string& record) {
       DigestE2EWrite(project + "/record.txt", "other 02\n");
       GiveRecordLineTheDigestOf(record, "record.txt", "other.txt");
     },
     {"record 2\n", "other 02\n"},
     false},
};

class CopyDigestE2E : public testing_mw::RestartedResidentTest {
 protected:
  testing_mw::MwRun Run(const std::vector<std::string>& words) {
    testing_mw::MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front();
    return run;
  }
  std::string Open(const std::string& path, int version) {
    return Mw({"fsvctl:open", "<path>" + path + "</path><version>" + std::to_string(version) + "</version>"});
  }
  // The chain of `path` is `versions`: each version's bytes, "" for a
  // damaged one, kLost for one without a copy.
  void ExpectVersions(const std::string& path, const std::vector<std::string>& versions, const std::string& when) {
    const std::string log = Mw({"fsvctl:log", "<path>" + path + "</path>"});
    EXPECT_TRUE(DigestE2EHas(log, "(" + std::to_string(versions.size()) + " versions)")) << path << ", " << when << "\n"
                                                                                        << log;
    for (std::size_t v = 1; v <= versions.size(); ++v) {
      const std::string& bytes = versions[v - 1];
      const testing_mw::MwRun opened =
          Run({"fsvctl:open", "<path>" + path + "</path><version>" + std::to_string(v) + "</version>"});
      if (bytes == kLost) {
        EXPECT_EQ(opened.exitCode, 1) << path << ", " << when << ": v" << v;
        EXPECT_TRUE(DigestE2EHas(opened.err, "cannot be read: no copy of it is left on disk"))
            << path << ", " << when << ": v" << v << "\n" << opened.err;
      } else if (bytes.empty()) {
        EXPECT_EQ(opened.exitCode, 1) << path << ", " << when << ": v" << v;
        EXPECT_TRUE(DigestE2EHas(opened.err, "damaged: ")) << path << ", " << when << ": v" << v << "\n" << opened.err;
        EXPECT_TRUE(DigestE2EHas(log, "  v" + std::to_string(v) + "  ") && DigestE2EHas(log, "(damaged: "))
            << path << ", " << when << "\n" << log;
      } else {
        EXPECT_EQ(testing_mw::AnswerOf(opened), bytes) << path << ", " << when << ": v" << v;
        EXPECT_EQ(opened.exitCode, 0) << path << ", " << when << ": v" << v;
      }
    }
  }
  std::string EnrolProject(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string project = world_.work() + "/project";
    std::filesystem::create_directories(project);
    for (const auto& [name, bytes] : files) DigestE2EWrite(project + "/" + name, bytes);
    const std::string enrolled = Mw({"enroll", project, "watch=off"});
    if (DigestE2EHas(enrolled, " of RAM but only ")) return std::string();
    EXPECT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
    return project;
  }
  std::string RecordPath() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      if (entry.path().filename() == ".load-record") return entry.path();
    }
    return std::string();
  }
};

TEST_F(CopyDigestE2E, DamagedMirrorCopiesAndRecordsNeverPassAsAVersion) {
  auto stem = [](const DigestRow& row) { return std::string(row.file).substr(0, std::string(row.file).size() - 4); };
  std::vector<std::pair<std::string, std::string>> files = {{"other.txt", "other 02\n"}};
  for (const DigestRow& row : kDigestRows) files.emplace_back(row.file, stem(row) + " 1\n");
  const std::string project = EnrolProject(files);
  if (project.empty()) GTEST_SKIP() << "too little free memory here";
  for (const DigestRow& row : kDigestRows) {
    const std::string path = project + "/" + row.file;
    const std::string in = Mw({"fsvctl:checkin", "<path>" + path + "</path><content>" + stem(row) + " 2\n</content>"});
    ASSERT_EQ(in.rfind("OK: checked in", 0), 0u) << in;
  }
  StopResident();
  const std::string record = RecordPath();
  ASSERT_FALSE(record.empty());
  for (const DigestRow& row : kDigestRows) {
    const std::string mirror = MirrorFileOf(world_.conf(), row.file);
    ASSERT_FALSE(mirror.empty()) << row.file;
    row.apply(project, mirror, record);
  }
  auto chainOf = [&](const DigestRow& row) {
    std::vector<std::string> chain = {stem(row) + " 1\n"};
    chain.insert(chain.end(), row.versions.begin(), row.versions.end());
    return chain;
  };
  // The first start after the damage, then two with nothing changed.
  for (int start = 1; start <= 3; ++start) {
    for (const DigestRow& row : kDigestRows) {
      ExpectVersions(project + "/" + row.file, chainOf(row), std::string(row.damage) + ", start " + std::to_string(start));
      if (row.mirrorRebuilt) {
        EXPECT_EQ(DigestE2ERead(MirrorFileOf(world_.conf(), row.file)), row.versions[0]) << row.damage;
      }
    }
    StopResident();
  }
  // The next save archives the version's own bytes, never a damaged copy.
  for (const DigestRow& row : kDigestRows) {
    const std::string path = project + "/" + row.file;
    ASSERT_EQ(Mw({"fsvctl:checkin", "<path>" + path + "</path><content>next</content>"}).rfind("OK: checked in", 0), 0u);
  }
  StopResident();
  for (const DigestRow& row : kDigestRows) {
    std::vector<std::string> chain = chainOf(row);
    chain.push_back("next");
    ExpectVersions(project + "/" + row.file, chain, std::string(row.damage) + ", after the next save");
  }
}

// An archived copy replaced by other bytes of the same size: every door
// that reads the version says it is damaged and exits 1; the other
// versions read as they were.
TEST_F(CopyDigestE2E, EveryDoorSaysADamagedArchivedVersionIsDamaged) {
  const std::string project = EnrolProject({{"a.txt", "one\n"}});
  if (project.empty()) GTEST_SKIP() << "too little free memory here";
  const std::string path = project + "/a.txt";
  for (const char* bytes : {"two\n", "six\n"}) {
    ASSERT_EQ(Mw({"fsvctl:checkin", "<path>" + path + "</path><content>" + bytes + "</content>"}).rfind("OK", 0), 0u);
  }
  StopResident();
  const std::string copy = MirrorFileOf(world_.conf(), "a.txt", 1);
  ASSERT_EQ(DigestE2ERead(copy), "one\n");
  DigestE2EWrite(copy, "uno\n");
  ExpectVersions(path, {"", "two\n", "six\n"}, "after the damage");
  const std::vector<std::vector<std::string>> doors = {
      {"fsvctl:open", "<path>" + path + "</path><version>1</version>"},
      {"fsvctl:diff", "<path>" + path + "</path><a>1</a><b>2</b>"},
      {"fsvctl:revert", "<path>" + path + "</path><version>1</version>"},
  };
  for (const std::vector<std::string>& door : doors) {
    const testing_mw::MwRun run = Run(door);
    EXPECT_EQ(run.exitCode, 1) << door.front() << "\n" << run.out << run.err;
    EXPECT_TRUE(DigestE2EHas(run.err, "damaged: ")) << door.front() << "\n" << run.out << run.err;
    EXPECT_FALSE(DigestE2EHas(run.out, "uno")) << door.front();
  }
  // Nothing was reverted; a deleted file whose last content is damaged is
  // not restored with those bytes.
  EXPECT_EQ(Open(path, 3), "six\n");
  ExpectVersions(path, {"", "two\n", "six\n"}, "after the doors");
}

}  // namespace
