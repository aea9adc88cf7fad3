// A version chain whose archive folder was damaged while no resident ran,
// end to end with the real mw: a lost copy with its index line, the whole
// folder removed, a stray copy dropped in, copies replaced at their numbers. Every version that still has its
// copy opens with its own bytes, a version whose copy is gone says so and
// keeps saying so, restarts with nothing changed add no version, and the
// next check-in never reuses a number a lost copy had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "restarted_resident.h"

namespace {

std::string DamageRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void DamageWrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An outside save of a watched file, whole at once as an editor saves it:
// written in place, a busy machine's watcher may see it empty first, a
// version of its own. The hidden companion is no part of the tree.
void DamageSave(const std::string& path, const std::string& bytes) {
  const std::filesystem::path file(path);
  const std::filesystem::path companion = file.parent_path() / ("." + file.filename().string() + ".saving");
  DamageWrite(companion, bytes);
  std::filesystem::rename(companion, file);
}

bool DamageHas(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string BytesOf(const std::string& file, int version) {
  return file + " holds version " + std::to_string(version) + "\n";
}

// The archive folder of a file under the resident's configuration.
std::string ArchiveFolderOf(const std::string& conf, const std::string& file) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(conf)) {
    if (entry.is_directory() && entry.path().filename() == "." + file + ".oldversions") return entry.path();
  }
  return std::string();
}

struct DamageRow {
  const char* file;
  const char* damage;
  std::function<void(const std::string& archive, const std::string& file)> apply;
  std::vector<int> unreadable;  // versions whose copy the damage took
};

const DamageRow kRows[] = {
    {"lost.txt", "the newest archived copy and its index line lost",
     [](const std::string& archive, const std::string& file) {
       ASSERT_TRUE(std::filesystem::remove(archive + "/" + file + ".xx5"));
       const std::string index = DamageRead(archive + "/.index");
       const std::string last = "5 " + std::to_string(BytesOf(file, 5).size()) + "\n";
       ASSERT_EQ(index.substr(index.size() - last.size()), last) << index;
       DamageWrite(archive + "/.index", index.substr(0, index.size() - last.size()));
     },
     {5}},
    {"cleared.txt", "the archive folder removed",
     [](const std::string& archive, const std::string&) { ASSERT_GT(std::filesystem::remove_all(archive), 0u); },
     {1, 2, 3, 4, 5}},
    {"stray.txt", "stray copies past the chain's numbers (a file, a FIFO, a link)",
     [](const std::string& archive, const std::string& file) {
       DamageWrite(archive + "/" + file + ".xx9", "not a version of it\n");
       ASSERT_EQ(::mkfifo((archive + "/" + file + ".xx12").c_str(), 0600), 0);
       std::filesystem::create_symlink("/etc/hostname", archive + "/" + file + ".xx15");
     },
     {}},
    {"replaced.txt", "copies replaced at their numbers (other bytes of another size, a FIFO), one where a copy set aside before lies",
     [](const std::string& archive, const std::string& file) {
       DamageWrite(archive + "/" + file + ".set-aside-3", "set aside before\n");
       DamageWrite(archive + "/" + file + ".xx3", "other bytes, longer than the version's\n");
       ASSERT_TRUE(std::filesystem::remove(archive + "/" + file + ".xx4"));
       ASSERT_EQ(::mkfifo((archive + "/" + file + ".xx4").c_str(), 0600), 0);
     },
     {3, 4}},
};

class ArchiveDamageE2E : public testing_mw::RestartedResidentTest {
 protected:
  std::string Log(const std::string& path) { return Mw({"fsvctl:log", "<path>" + path + "</path>"}); }
  std::string Open(const std::string& path, int version) {
    return Mw({"fsvctl:open", "<path>" + path + "</path><version>" + std::to_string(version) + "</version>"});
  }
  // Every version of the row's file: its own bytes, or unreadable when the
  // damage took its copy; `count` versions in all.
  void ExpectChain(const DamageRow& row, const std::string& path, int count, const char* when) {
    const std::string log = Log(path);
    EXPECT_TRUE(DamageHas(log, "(" + std::to_string(count) + " versions)")) << row.damage << ", " << when << "\n" << log;
    for (int v = 1; v <= count; ++v) {
      const bool gone = std::find(row.unreadable.begin(), row.unreadable.end(), v) != row.unreadable.end();
      const std::string opened = Open(path, v);
      if (gone) {
        EXPECT_TRUE(DamageHas(opened, "cannot be read")) << row.damage << ", " << when << ": v" << v << "\n" << opened;
      } else {
        EXPECT_EQ(opened, BytesOf(row.file, v)) << row.damage << ", " << when << ": v" << v;
      }
    }
  }

};

TEST_F(ArchiveDamageE2E, EveryReadableVersionKeepsItsBytesAndRestartsAppendNothing) {
  const std::string project = world_.work() + "/project";
  ASSERT_TRUE(std::filesystem::create_directories(project));
  for (const DamageRow& row : kRows) DamageWrite(project + "/" + row.file, BytesOf(row.file, 1));
  const std::string enrolled = Mw({"enroll", project, "watch=off"});
  if (DamageHas(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  for (const DamageRow& row : kRows) {
    const std::string path = project + "/" + row.file;
    for (int v = 2; v <= 6; ++v) {
      const std::string in = Mw({"fsvctl:checkin", "<path>" + path + "</path><content>" + BytesOf(row.file, v) + "</content>"});
      ASSERT_EQ(in.rfind("OK: checked in", 0), 0u) << in;
    }
    ASSERT_TRUE(DamageHas(Log(path), "(6 versions)"));
  }
  StopResident();

  for (const DamageRow& row : kRows) {
    const std::string archive = ArchiveFolderOf(world_.conf(), row.file);
    ASSERT_FALSE(archive.empty()) << row.file;
    row.apply(archive, row.file);
  }
  // The first start after the damage, then five more with nothing changed.
  for (int start = 1; start <= 6; ++start) {
    const std::string when = "start " + std::to_string(start);
    for (const DamageRow& row : kRows) ExpectChain(row, project + "/" + row.file, 6, when.c_str());
    StopResident();
  }
  // The strays are kept as they were, out of the chain's numbers.
  const std::string strayArchive = ArchiveFolderOf(world_.conf(), "stray.txt");
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(strayArchive)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name != "stray.txt.xx9" && name != "stray.txt.xx12" && name != "stray.txt.xx15") << name;
    if (name.find(".xx") != std::string::npos) continue;
    kept += entry.is_symlink() || entry.is_fifo() || DamageRead(entry.path()) == "not a version of it\n";
  }
  EXPECT_EQ(kept, 3);
  // So are the replacements, out of the numbers their versions had.
  const std::string replacedArchive = ArchiveFolderOf(world_.conf(), "replaced.txt");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(replacedArchive + "/replaced.txt.xx3")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(replacedArchive + "/replaced.txt.xx4")));
  EXPECT_EQ(DamageRead(replacedArchive + "/replaced.txt.set-aside-3"), "set aside before\n");
  EXPECT_EQ(DamageRead(replacedArchive + "/replaced.txt.set-aside-3.2"), "other bytes, longer than the version's\n");
  EXPECT_TRUE(std::filesystem::is_fifo(replacedArchive + "/replaced.txt.set-aside-4"));

  // The next check-in takes a number no lost copy had: after a restart
  // every version still opens as before, the new one with its own bytes.
  for (const DamageRow& row : kRows) {
    const std::string path = project + "/" + row.file;
    const std::string in = Mw({"fsvctl:checkin", "<path>" + path + "</path><content>" + BytesOf(row.file, 7) + "</content>"});
    ASSERT_EQ(in.rfind("OK: checked in", 0), 0u) << in;
  }
  StopResident();
  for (const DamageRow& row : kRows) ExpectChain(row, project + "/" + row.file, 7, "after the next check-in");
  StopResident();
}

// Strays dropped into the archive folder while the resident runs, where
// the next check-ins would number their copies: one ahead of the next
// number while the resident remembers it, one at the very next number
// right after a start. The check-ins step over them; every version keeps
// its own bytes after each restart, restarts append nothing, and the
// strays are kept, set aside.
TEST_F(ArchiveDamageE2E, AStrayDroppedWhileRunningNeverShiftsAVersion) {
  const std::string project = world_.work() + "/project";
  ASSERT_TRUE(std::filesystem::create_directories(project));
  const DamageRow row{"running.txt", "strays dropped while the resident runs", nullptr, {}};
  const std::string path = project + "/" + row.file;
  DamageWrite(path, BytesOf(row.file, 1));
  const std::string enrolled = Mw({"enroll", project, "watch=off"});
  if (DamageHas(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  auto checkIn = [&](int v) {
    const std::string in = Mw({"fsvctl:checkin", "<path>" + path + "</path><content>" + BytesOf(row.file, v) + "</content>"});
    ASSERT_EQ(in.rfind("OK: checked in", 0), 0u) << in;
  };
  // Each start shows `count` versions on their own bytes.
  auto starts = [&](int times, int count, const std::string& when) {
    for (int start = 1; start <= times; ++start) {
      ExpectChain(row, path, count, (when + ", start " + std::to_string(start)).c_str());
      StopResident();
    }
  };
  for (int v = 2; v <= 6; ++v) checkIn(v);
  const std::string archive = ArchiveFolderOf(world_.conf(), row.file);
  ASSERT_FALSE(archive.empty());
  // Copies 1-5 stand and the resident knows 6 comes next: 7 is ahead.
  DamageWrite(archive + "/" + std::string(row.file) + ".xx7", "dropped ahead\n");
  checkIn(7);
  checkIn(8);
  StopResident();
  starts(3, 8, "ahead");
  // A fresh start remembers nothing: the next number comes from the index
  // (copies 1-6, 7 passed over, 8), and a stray lies there first.
  ExpectChain(row, path, 8, "before the second stray");
  const std::string nextName = archive + "/" + std::string(row.file) + ".xx9";
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nextName)));
  DamageWrite(nextName, "dropped at the next number\n");
  checkIn(9);
  checkIn(10);
  StopResident();
  starts(6, 10, "at the next number");
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(archive)) {
    const std::string bytes = DamageRead(entry.path());
    if (bytes != "dropped ahead\n" && bytes != "dropped at the next number\n") continue;
    EXPECT_EQ(entry.path().filename().string().find(".xx"), std::string::npos) << entry.path();
    ++kept;
  }
  EXPECT_EQ(kept, 2);
}

// The archive folder removed while the resident runs: the next copy takes
// the number after the last one handed out, never 1 again, so no older
// version opens with a newer one's bytes, and restarts append nothing.
TEST_F(ArchiveDamageE2E, AFolderRemovedWhileRunningNeverHandsANumberOutAgain) {
  const std::string project = world_.work() + "/project";
  ASSERT_TRUE(std::filesystem::create_directories(project));
  const DamageRow row{"cleared.txt", "the archive folder removed while the resident runs", nullptr, {1, 2, 3, 4}};
  const std::string path = project + "/" + row.file;
  DamageWrite(path, BytesOf(row.file, 1));
  const std::string enrolled = Mw({"enroll", project, "watch=off"});
  if (DamageHas(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  for (int v = 2; v <= 5; ++v) {
    const std::string in = Mw({"fsvctl:checkin", "<path>" + path + "</path><content>" + BytesOf(row.file, v) + "</content>"});
    ASSERT_EQ(in.rfind("OK: checked in", 0), 0u) << in;
  }
  const std::string archive = ArchiveFolderOf(world_.conf(), row.file);
  ASSERT_FALSE(archive.empty());
  std::filesystem::remove_all(archive);
  // v5 goes to the archive now, as copy 5: copies 1-4 went with the folder.
  ASSERT_TRUE(DamageHas(Mw({"fsvctl:checkin", "<path>" + path + "</path><content>" + BytesOf(row.file, 6) + "</content>"}),
                        "OK: checked in"));
  for (int start = 1; start <= 5; ++start) {
    StopResident();
    ExpectChain(row, path, 6, ("start " + std::to_string(start)).c_str());
  }
}

// Damage made while the resident runs, after a restart: the resident that
// started remembers nothing but the chain it loaded, and the folder or its
// index no longer tell how many copies that chain made. v6 is a check-in,
// v7 an edit the watcher takes in, v8 a check-in again: each takes a number
// no copy of the chain had, so after every later restart each version
// opens with its own bytes. An index that cannot be written while a stray
// lies at the next number fails the check-in (nothing answered OK) until
// the index can be written again.
struct RunningDamageRow {
  const char* file;
  const char* damage;
  std::function<void(const std::string& archive, const std::string& file)> apply;
  std::function<void(const std::string& archive)> mend;  // set when the first check-in after the damage must fail
  std::vector<int> unreadable;
};

const RunningDamageRow kRunningRows[] = {
    {"gone.txt", "the archive folder removed",
     [](const std::string& archive, const std::string&) { ASSERT_GT(std::filesystem::remove_all(archive), 0u); },
     nullptr, {1, 2, 3, 4}},
    {"unlined.txt", "the newest copy removed with its index line",
     [](const std::string& archive, const std::string& file) {
       ASSERT_TRUE(std::filesystem::remove(archive + "/" + file + ".xx4"));
       const std::string index = DamageRead(archive + "/.index");
       const std::string last = "4 " + std::to_string(BytesOf(file, 4).size()) + "\n";
       ASSERT_EQ(index.substr(index.size() - last.size()), last) << index;
       DamageWrite(archive + "/.index", index.substr(0, index.size() - last.size()));
     },
     nullptr, {4}},
    {"jammed.txt", "the index made unwritable and a stray dropped at the next number",
     [](const std::string& archive, const std::string& file) {
       std::filesystem::rename(archive + "/.index", archive + "/index.kept");
       ASSERT_TRUE(std::filesystem::create_directory(archive + "/.index"));  // no append reaches it, not even root's
       DamageWrite(archive + "/" + file + ".xx5", "dropped at the next number\n");
     },
     [](const std::string& archive) {
       std::filesystem::remove(archive + "/.index");
       std::filesystem::rename(archive + "/index.kept", archive + "/.index");
     },
     {}},
};

TEST_F(ArchiveDamageE2E, DamageWhileRunningAfterARestartShiftsNoVersion) {
  const std::string project = world_.work() + "/project";
  ASSERT_TRUE(std::filesystem::create_directories(project));
  for (const RunningDamageRow& row : kRunningRows) DamageWrite(project + "/" + row.file, BytesOf(row.file, 1));
  const std::string enrolled = Mw({"enroll", project});
  if (DamageHas(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled " + project, 0), 0u) << enrolled;
  auto checkIn = [&](const std::string& path, const char* file, int v) {
    return world_.Run(port_, {"fsvctl:checkin", "<path>" + path + "</path><content>" + BytesOf(file, v) + "</content>"});
  };
  for (const RunningDamageRow& row : kRunningRows) {
    const std::string path = project + "/" + row.file;
    for (int v = 2; v <= 5; ++v) ASSERT_TRUE(DamageHas(AnswerOf(checkIn(path, row.file, v)), "OK: checked in"));
  }
  StopResident();
  // The restart: the damage comes once the chains are loaded.
  for (const RunningDamageRow& row : kRunningRows) {
    ASSERT_TRUE(DamageHas(Log(project + "/" + row.file), "(5 versions)")) << row.damage;
  }
  for (const RunningDamageRow& row : kRunningRows) {
    const std::string archive = ArchiveFolderOf(world_.conf(), row.file);
    ASSERT_FALSE(archive.empty()) << row.file;
    row.apply(archive, row.file);
  }
  for (const RunningDamageRow& row : kRunningRows) {
    SCOPED_TRACE(row.damage);
    const std::string path = project + "/" + row.file;
    if (row.mend) {
      const testing_mw::MwRun refused = checkIn(path, row.file, 6);
      EXPECT_EQ(refused.exitCode, 1) << refused.out;
      EXPECT_EQ(refused.out, "");
      EXPECT_TRUE(DamageHas(refused.err, "ERROR: ") && DamageHas(refused.err, "archive index")) << refused.err;
      EXPECT_TRUE(DamageHas(Log(path), "(5 versions)"));
      EXPECT_EQ(DamageRead(path), BytesOf(row.file, 5));
      row.mend(ArchiveFolderOf(world_.conf(), row.file));
    }
    const std::string in6 = AnswerOf(checkIn(path, row.file, 6));
    ASSERT_EQ(in6.rfind("OK: checked in " + path + " v6", 0), 0u) << in6;
    DamageSave(path, BytesOf(row.file, 7));
    std::string log;
    ASSERT_TRUE(testing_proc::Eventually([&] { return DamageHas(log = Log(path), "(7 versions)"); },
                                         std::chrono::milliseconds(60000)))
        << log;
    const std::string in8 = AnswerOf(checkIn(path, row.file, 8));
    ASSERT_EQ(in8.rfind("OK: checked in " + path + " v8", 0), 0u) << in8;
  }
  StopResident();
  for (int start = 1; start <= 3; ++start) {
    const std::string when = "start " + std::to_string(start);
    for (const RunningDamageRow& row : kRunningRows) {
      const DamageRow asChain{row.file, row.damage, nullptr, row.unreadable};
      ExpectChain(asChain, project + "/" + row.file, 8, when.c_str());
    }
    StopResident();
  }
}

}  // namespace
