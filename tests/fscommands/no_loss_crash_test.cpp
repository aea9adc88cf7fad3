// The store loses nothing, checked against a model: random steps of several
// families through the real mw binary and a resident on a temporary data
// root, which re-enrols the folder at every start:
// - plain steps: check-ins, outside writes and deletes, fs:rm, fs:restore,
//   moves, stops and SIGKILLs of the resident, edits while it is down;
// - paths that change kind: file, folder and link in every direction, one
//   level down too, while the resident runs and while it is down;
// - fs:restore and fs:undelete onto a path a folder or a link holds;
// - chains past the 64 versions a load keeps in RAM;
// - moves back and forth between two names;
// - a second resident on the same data root, which forwards to the first
//   and takes over when the first is killed;
// - a disk that fills in the middle of a restore (the resident's file size
//   limit lowered under it);
// - a resident that cannot be reached: killed, its port held by another
//   program; a client's check-in is refused and changes nothing anywhere.
// - an archived copy removed by hand while the resident is down;
// - the archive folder damaged while it is down: the newest copy lost with
//   its index line, the folder removed, a stray copy dropped in, a copy
//   replaced by bytes of another size.
// - the archive folder damaged while the resident runs after a restart:
//   the folder removed, a copy removed with its index line, the index made
//   unwritable with a stray at the next number;
// - a watched file's archived copy removed, while the resident runs or is
//   down;
// - an archived copy or the mirror copy replaced while it is down by other
//   bytes of the same size;
// - a move or a copy onto a deleted file;
// - names the walks never list, refused on every door (and such files made
//   outside, which no start may touch);
// - a name holding a control byte, reached in its escaped spelling;
// - a write through a shared mapping that keeps size, times and inode, and
//   a load record line forged while the resident is down;
// - a user's entry named like a temp file beside a tracked file, which no
//   verb on that file may touch.
// Every family is hit in every run: the first steps take each once, in a
// random order; the rest are drawn by weight.
//
// After every step each touched path is read back with fsvctl:log and
// fsvctl:open: a version once seen keeps its line (number, author, time,
// size) and its bytes forever, across every restart, and every content ever
// written or saved is reachable under its path. The run is bounded (about
// 40 s here; MW_CRASH_SECONDS sets it) and seedable (MW_CRASH_SEED); the
// seed is printed with every failure. bench/no_loss_crash.sh runs it long,
// over many seeds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/resident_client.h"
#include "support/bytes_digest.h"
#include "support/text.h"
#include "tests/cli/mw_process.h"
#include "tests/cli/port_squatter.h"
#include "tests/cli/resident_pid.h"
#include "tests/cli/shared_mapping.h"
#include "tests/server/test_server.h"

namespace fs = std::filesystem;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

std::string Name(std::size_t length, char fill) {
  std::string name(length - 4, fill);
  name += ".txt";
  return name;
}

enum class Kind { None, File, Folder, Link };

class NoLossCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = EnvNumber("MW_CRASH_SEED", std::random_device{}());
    rng_.seed(static_cast<std::mt19937::result_type>(seed_));
    fs::create_directories(project_);
    fs::create_directories(outside_ + "/folder");
    std::ofstream(outside_ + "/folder/there.txt") << "outside\n";
    std::ofstream(outside_ + "/file.txt") << "outside\n";
    paths_ = {"a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt", "swap", Name(245, 'p'), Name(248, 'q'),
              Name(252, 'r')};
    while (spare_ == port_ || spare_ == 9999) spare_ = testing_server::FreePort();
  }

  std::string Trace() const { return "seed " + std::to_string(seed_) + " (MW_CRASH_SEED), step " + step_; }

  std::string MwOn(std::uint16_t port, const std::vector<std::string>& words) {
    MwRun run = world_.Run(port, words);
    EXPECT_TRUE(run.finished) << Trace() << "\n" << words.front() << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << run.err;
    return testing_mw::AnswerOf(run);
  }
  std::string Mw(const std::vector<std::string>& words) { return MwOn(port_, words); }
  std::string Work(const std::string& rel) const { return project_ + "/" + rel; }
  std::string Content() { return "c" + std::to_string(++counter_) + "-" + std::to_string(rng_() % 100000) + "\n"; }
  std::size_t Pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  void Note(const std::string& what) { step_ += " " + what; }
  // A path the final check and every start look at.
  void Track(const std::string& path) {
    if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(path);
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string CheckinLine(const std::string& path, const std::string& content, bool known) const {
    return (known ? "fsvctl:checkin" : "fsmk:file") + std::string(" <path>") + path + "</path><content><![CDATA[" +
           content + "]]></content>";
  }

  pid_t ResidentPid(std::uint16_t port) const { return testing_mw::ResidentPid(world_.conf(), port); }

  void KillOn(std::uint16_t port) {
    const pid_t pid = ResidentPid(port);
    ASSERT_GT(pid, 0) << Trace();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (int i = 0; i < 6000 && fs::exists("/proc/" + std::to_string(pid)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Kill() {
    KillOn(port_);
    up_ = false;
  }
  void Stop() {
    ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf())) << Trace();
    up_ = false;
  }

  // fsvctl:log's version lines of a path; empty when it names no file.
  std::vector<std::string> LogLines(const std::string& path) {
    const std::string out = Mw({"fsvctl:log <path>" + path + "</path>"});
    std::vector<std::string> lines;
    if (!HasPrefix(out, "LOG ")) return lines;
    for (const std::string& line : SplitLinesRaw(out)) {
      if (HasPrefix(line, "  v")) lines.push_back(line);
    }
    return lines;
  }
  std::string Open(const std::string& path, const std::string& number) {
    return Mw({"fsvctl:open <path>" + path + "</path><version>" + number + "</version>"});
  }

  // A path's log against what was seen before: old lines unchanged (with
  // `exact`, no new line either), new versions read and remembered, every
  // content written to the path reachable.
  void Check(const std::string& path, bool exact) {
    const std::vector<std::string> lines = LogLines(path);
    std::vector<std::string>& seen = logs_[path];
    ASSERT_GE(lines.size(), seen.size()) << Trace() << " " << path << ": versions vanished";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      ASSERT_EQ(lines[i], seen[i]) << Trace() << " " << path << ": a version changed";
    }
    if (exact) {
      EXPECT_EQ(lines.size(), seen.size()) << Trace() << " " << path << ": a restart made a version";
    }
    std::map<std::string, std::string>& bytes = contents_[path];
    if (exact) {
      // Bytes of versions seen before read back the same after a restart.
      for (const auto& [number, content] : bytes) {
        EXPECT_EQ(Open(path, number), content) << Trace() << " " << path << " v" << number;
      }
    }
    for (std::size_t i = seen.size(); i < lines.size(); ++i) {
      const std::string number = lines[i].substr(3, lines[i].find(' ', 3) - 3);
      bytes[number] = Open(path, number);
    }
    seen = lines;
    for (const std::string& content : written_[path]) {
      bool found = false;
      for (const auto& entry : bytes) found = found || entry.second == content;
      EXPECT_TRUE(found) << Trace() << " " << path << ": lost " << content;
    }
  }

  // Waits until the current content of the path is the given bytes (the
  // watcher took an outside write in) or, for "", until it is deleted.
  void AwaitWatcher(const std::string& path, const std::string& content) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::string out = Mw({"fs:cat " + path});
      const bool done = content.empty() ? HasPrefix(out, "ERROR: file tombstoned") : out == content;
      if (done) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Trace() << " " << path << " never became " << content
                                                            << " (last: " << out << ")";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Kind KindOf(const std::string& path) const {
    const fs::file_status status = fs::symlink_status(Work(path));
    if (fs::is_symlink(status)) return Kind::Link;
    if (fs::is_directory(status)) return Kind::Folder;
    if (fs::is_regular_file(status)) return Kind::File;
    return Kind::None;
  }
  bool IsFile(const std::string& path) const { return KindOf(path) == Kind::File; }
  // Whether some folder on the path's way is no folder now (a swap made it
  // a file or a link).
  bool Blocked(const std::string& path) const {
    for (fs::path up = fs::path(path).parent_path(); !up.empty(); up = up.parent_path()) {
      const Kind kind = KindOf(up.string());
      if (kind == Kind::File || kind == Kind::Link) return true;
    }
    return false;
  }
  bool Known(const std::string& path) { return logs_.count(path) != 0 && !logs_[path].empty(); }
  // The number of the newest version line seen for the path.
  std::string LastNumber(const std::string& path) {
    const std::string& line = logs_[path].back();
    return line.substr(3, line.find(' ', 3) - 3);
  }

  // The resident is started by the next line; it waits for the re-enrolment,
  // and every path is checked against what was seen before.
  void StartUp(std::set<std::string>& touched) {
    up_ = true;
    Note("start");
    touched.insert(paths_.begin(), paths_.end());
    touched.insert(spelled_.begin(), spelled_.end());
    // What stands on disk at the start is observed by the load.
    for (const auto& [path, content] : pendingDown_) written_[path].insert(content);
    pendingDown_.clear();
  }

  // ---- The families.

  // Check-ins, outside writes and deletes, fs:rm, fs:restore, moves, stops
  // and kills; while down, writes and deletes nobody watches.
  void Plain(std::set<std::string>& touched) {
    const std::string path = paths_[Pick(paths_.size())];
    // The removed-copy family's path holds only its own saves, so that the
    // bytes of a copy name one version.
    if (Blocked(path) || path == kRemovedCopyPath || path == kDamagedPath || path == kRunningDamagePath ||
        path == kSameSizePath) {
      return;
    }
    const bool file = IsFile(path);
    const bool known = Known(path);
    const std::size_t kind = Pick(100);
    touched.insert(path);
    if (!up_) {
      if (kind < 60) {
        if (KindOf(path) == Kind::Folder || KindOf(path) == Kind::Link) return;
        const std::string content = Content();
        Note("down-write " + path);
        WriteFile(Work(path), content);
        pendingDown_[path] = content;  // a later write while down replaces it unseen
      } else if (file) {
        Note("down-delete " + path);
        fs::remove(Work(path));
        pendingDown_.erase(path);
      }
      return;
    }
    if (kind < 30) {
      if (KindOf(path) == Kind::Folder || KindOf(path) == Kind::Link) return;
      // Now and then an earlier content again (a revert): its copy is then
      // a second name of the archived one. The line goes in as one argument
      // of a program, so the disk-full step's long content (over the
      // system's 128 KiB per argument) is never picked.
      std::vector<const std::string*> earlier;
      for (const std::string& written : written_[path]) {
        if (written.size() < 64 * 1024) earlier.push_back(&written);
      }
      const std::string content =
          !earlier.empty() && Pick(4) == 0 ? *earlier[Pick(earlier.size())] : Content();
      Note("checkin " + path);
      const std::string out = Mw({CheckinLine(path, content, known && file)});
      ASSERT_TRUE(HasPrefix(out, "OK:")) << Trace() << "\n" << out;
      written_[path].insert(content);
    } else if (kind < 50) {
      if (KindOf(path) == Kind::Folder || KindOf(path) == Kind::Link) return;
      const std::string content = Content();
      Note("outside-write " + path);
      WriteFile(Work(path), content);
      if (Pick(4) == 0) {
        Note("then-kill");
        // Killed before the watcher may have seen the write: like a write
        // made while down, the bytes count once the next start finds them,
        // and a write while down may replace them unseen.
        pendingDown_[path] = content;
        Kill();
        return;
      }
      written_[path].insert(content);
      AwaitWatcher(path, content);
    } else if (kind < 60 && file && known) {
      Note("rm " + path);
      ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + path}), "OK: tombstoned")) << Trace();
    } else if (kind < 68 && file && Pick(2) == 0) {
      Note("outside-delete " + path);
      fs::remove(Work(path));
      AwaitWatcher(path, "");
    } else if (kind < 76 && known && KindOf(path) == Kind::None) {
      Note("restore " + path);
      ASSERT_TRUE(HasPrefix(Mw({"fs:restore " + path}), "OK: restored")) << Trace();
    } else if (kind < 82 && file && known && path.size() < 200) {
      const std::string destination = "moved/m" + std::to_string(++counter_) + ".txt";
      Note("move " + path + " " + destination);
      const std::string out = Mw({"fs:move " + path + " " + destination});
      ASSERT_TRUE(HasPrefix(out, "OK: moved")) << Trace() << "\n" << out;
      Track(destination);
      touched.insert(destination);
    } else if (kind < 90) {
      Note("stop");
      Stop();
    } else {
      Note("kill");
      Kill();
    }
  }

  // A path that changes kind: file, folder and link in every direction,
  // at "swap" or one level down ("swap/inner"), up or down.
  void Swap(std::set<std::string>& touched) {
    const bool nested = KindOf("swap") == Kind::Folder && Pick(2) == 0;
    const std::string path = nested ? "swap/inner" : "swap";
    const std::string inner = path + "/inner.txt";
    Track(path);
    Track(inner);
    const Kind now = KindOf(path);
    std::vector<Kind> next;
    for (Kind kind : {Kind::None, Kind::File, Kind::Folder, Kind::Link}) {
      if (kind != now) next.push_back(kind);
    }
    const Kind become = next[Pick(next.size())];
    touched.insert(path);
    touched.insert(inner);
    // Files below the path go with it: each was a version of its own.
    std::vector<std::string> below;
    if (now == Kind::Folder) {
      for (const auto& entry : fs::recursive_directory_iterator(Work(path))) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
          below.push_back(fs::relative(entry.path(), project_).string());
        }
      }
    }
    const char* names[] = {"none", "file", "folder", "link"};
    Note(std::string(up_ ? "swap " : "down-swap ") + path + " " + names[static_cast<int>(now)] + "->" +
         names[static_cast<int>(become)]);
    fs::remove_all(Work(path));
    for (const std::string& gone : below) {
      pendingDown_.erase(gone);
      touched.insert(gone);
    }
    if (now == Kind::File) pendingDown_.erase(path);
    std::string content;
    std::string made;
    switch (become) {
      case Kind::None:
        break;
      case Kind::File:
        content = Content();
        made = path;
        WriteFile(Work(path), content);
        break;
      case Kind::Folder:
        content = Content();
        made = inner;
        WriteFile(Work(inner), content);
        break;
      case Kind::Link:
        fs::create_symlink(Pick(2) == 0 ? outside_ + "/folder" : outside_ + "/file.txt", Work(path));
        break;
    }
    if (!up_) {
      if (!made.empty()) pendingDown_[made] = content;
      return;
    }
    // The watcher takes each change in: the files that went are deleted,
    // the one made is its newest version.
    if (now == Kind::File && Known(path)) AwaitWatcher(path, "");
    for (const std::string& gone : below) {
      if (Known(gone)) AwaitWatcher(gone, "");
    }
    if (!made.empty()) {
      written_[made].insert(content);
      AwaitWatcher(made, content);
    }
  }

  // fs:restore (or fs:undelete) of a deleted file while a folder or a link
  // holds its path: refused, nothing changes; with the path free again it
  // comes back.
  void RestoreOnto(std::set<std::string>& touched) {
    const std::string path = "ro/p.txt";
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File || !Known(path)) {
      fs::remove_all(Work(path));
      const std::string content = Content();
      ASSERT_TRUE(HasPrefix(Mw({CheckinLine(path, content, Known(path))}), "OK:")) << Trace();
      written_[path].insert(content);
      Check(path, false);
    }
    ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + path}), "OK: tombstoned")) << Trace();
    Check(path, false);
    const bool link = Pick(2) == 0;
    const std::string verb = Pick(2) == 0 ? "fs:restore " : "fs:undelete ";
    Note(verb + path + (link ? " onto a link" : " onto a folder"));
    if (link) {
      fs::create_symlink(outside_ + "/file.txt", Work(path));
    } else {
      fs::create_directories(Work(path));
    }
    const std::string refused = Mw({verb + path});
    EXPECT_TRUE(HasPrefix(refused, "ERROR: ")) << Trace() << "\n" << refused;
    Check(path, true);
    fs::remove_all(Work(path));
    const std::string restored = Mw({verb + path});
    EXPECT_TRUE(HasPrefix(restored, "OK: restored")) << Trace() << "\n" << restored;
  }

  // A chain past the 64 versions a load keeps in RAM: many check-ins piped
  // into one mw, then often a stop or a kill, so the next start reads it.
  void LongChain(std::set<std::string>& touched) {
    const std::string path = "long/chain.txt";
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    const int count = 66 + static_cast<int>(Pick(8));
    Note("long-chain " + path + " +" + std::to_string(count));
    std::string lines;
    bool known = Known(path) && IsFile(path);
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) {
      // One piped line each: no line feed inside.
      std::string content = Content();
      content.pop_back();
      contents.push_back(content);
      lines += CheckinLine(path, content, known || i > 0) + "\n";
    }
    MwRun run = world_.Run(port_, {}, testing_mw::Input::kText, lines, 120000);
    ASSERT_TRUE(run.finished) << Trace();
    std::size_t ok = 0;
    for (const std::string& reply : SplitLinesRaw(run.out)) ok += HasPrefix(reply, "OK:") ? 1 : 0;
    ASSERT_EQ(ok, contents.size()) << Trace() << "\n" << run.out << run.err;
    // A file's bytes read back exactly as written.
    for (const std::string& content : contents) written_[path].insert(content);
    Check(path, false);
    StopKillOrStay();
  }

  // Most sequences are read back by the next start: after a stop, after a
  // kill, or (one time in three) by later steps of a resident that stays.
  void StopKillOrStay() {
    const std::size_t end = Pick(3);
    if (end == 0) {
      Note("stop");
      Stop();
    } else if (end == 1) {
      Note("kill");
      Kill();
    }
  }

  // Moves back and forth between two names, with saves in between.
  void BackAndForth(std::set<std::string>& touched) {
    const std::string x = "bf/x.txt";
    const std::string y = "bf/y.txt";
    Track(x);
    Track(y);
    touched.insert(x);
    touched.insert(y);
    std::string live = IsFile(x) ? x : IsFile(y) ? y : std::string();
    if (live.empty()) {
      if (KindOf(x) != Kind::None || KindOf(y) != Kind::None) return;
      live = Known(y) && !Known(x) ? y : x;
      for (int i = 0; i < 2; ++i) {
        const std::string content = Content();
        ASSERT_TRUE(HasPrefix(Mw({CheckinLine(live, content, Known(live) || i > 0)}), "OK:")) << Trace();
        written_[live].insert(content);
      }
      Check(live, false);
    }
    const int moves = 2 + static_cast<int>(Pick(5));
    for (int i = 0; i < moves; ++i) {
      const std::string other = live == x ? y : x;
      if (KindOf(other) != Kind::None) return;
      Check(other, false);
      Check(live, false);
      Note("move " + live + " " + other);
      const std::string out = Mw({"fs:move " + live + " " + other});
      ASSERT_TRUE(HasPrefix(out, "OK: moved")) << Trace() << "\n" << out;
      if (Known(other)) {
        // Onto a deleted file: its chain continues with the moved bytes.
        written_[other].insert(contents_[live][LastNumber(live)]);
      } else {
        // A new name: the destination's history is the moved file's.
        logs_[other] = logs_[live];
        contents_[other] = contents_[live];
        written_[other] = written_[live];
      }
      live = other;
      if (Pick(3) == 0) {
        const std::string content = Content();
        if (Pick(2) == 0) {
          Note("checkin " + live);
          ASSERT_TRUE(HasPrefix(Mw({CheckinLine(live, content, true)}), "OK:")) << Trace();
          written_[live].insert(content);
        } else {
          Note("outside-write " + live);
          WriteFile(Work(live), content);
          written_[live].insert(content);
          AwaitWatcher(live, content);
        }
      }
    }
  }

  // A second resident on the same data root: its check-in goes to the
  // owner; then it is stopped, or the owner is killed and it takes over.
  void Second(std::set<std::string>& touched) {
    const std::string path = paths_[Pick(std::min<std::size_t>(paths_.size(), 4))];
    if (Blocked(path) || (KindOf(path) != Kind::File && KindOf(path) != Kind::None)) return;
    touched.insert(path);
    const std::string content = Content();
    Note("second-resident checkin " + path);
    const std::string out = MwOn(spare_, {CheckinLine(path, content, Known(path) && IsFile(path))});
    ASSERT_TRUE(HasPrefix(out, "OK:")) << Trace() << "\n" << out;
    written_[path].insert(content);
    if (Pick(2) == 0) {
      Note("second stops");
      ASSERT_TRUE(testing_mw::StopResident(spare_, world_.conf())) << Trace();
      return;
    }
    Note("owner killed, second takes over");
    KillOn(port_);
    std::swap(port_, spare_);
    touched.insert(paths_.begin(), paths_.end());
  }

  // The disk fills in the middle of a restore: the resident's file size
  // limit is lowered below the restored file, the restore fails and changes
  // nothing, and once there is room again it succeeds.
  void DiskFull(std::set<std::string>& touched) {
    const std::string path = "big/b.txt";
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    {
      // A new content larger than the limit below (other steps may have
      // saved small ones here); too long for one argument of a program, the
      // line goes in on standard input, so it has no line feed: the line
      // would end there. It reads back exactly as written.
      std::string content = Content();
      content.pop_back();
      content.append(300 * 1024, 'x');
      MwRun run =
          world_.Run(port_, {}, testing_mw::Input::kText, CheckinLine(path, content, Known(path) && IsFile(path)) + "\n");
      ASSERT_TRUE(HasPrefix(run.out, "OK:")) << Trace() << "\n" << run.out << run.err;
      written_[path].insert(content);
      Check(path, false);
    }
    ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + path}), "OK: tombstoned")) << Trace();
    Check(path, false);
    const pid_t pid = ResidentPid(port_);
    ASSERT_GT(pid, 0) << Trace();
    Note("restore " + path + " on a full disk");
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0);
    const rlimit room = limit;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    const std::string refused = Mw({"fs:restore " + path});
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &room, nullptr), 0);
    EXPECT_TRUE(HasPrefix(refused, "ERROR: restore failed")) << Trace() << "\n" << refused;
    Check(path, true);
    EXPECT_EQ(KindOf(path), Kind::None) << Trace();
    const std::string restored = Mw({"fs:restore " + path});
    EXPECT_TRUE(HasPrefix(restored, "OK: restored")) << Trace() << "\n" << restored;
  }

  // The resident is killed (when it runs) and another program holds its
  // port: a client's check-in answers an error and runs nowhere, neither in
  // the project nor in the data root's own store; the resident stays down
  // until a later step starts it, and the start finds nothing new.
  void Unreachable(std::set<std::string>& touched) {
    const std::string path = paths_[Pick(std::min<std::size_t>(paths_.size(), 4))];
    if (Blocked(path) || (KindOf(path) != Kind::File && KindOf(path) != Kind::None)) return;
    touched.insert(path);
    if (up_) {
      Note("kill");
      Kill();
    }
    const bool silent = Pick(2) == 0;
    Note(std::string("unreachable checkin ") + path + (silent ? " (port held, silent)" : " (port held, closing)"));
    const std::string before = KindOf(path) == Kind::File ? ReadWhole(Work(path)) : std::string("(none)");
    {
      testing_mw::PortSquatter squatter(port_, silent ? testing_mw::PortSquatter::Mode::kSilent
                                                      : testing_mw::PortSquatter::Mode::kCloseAtOnce);
      ASSERT_TRUE(squatter.Holds()) << Trace();
      const std::string out = Mw({CheckinLine(path, Content(), Known(path) && IsFile(path))});
      ASSERT_TRUE(HasPrefix(out, "ERROR: the resident on port " + std::to_string(port_) + " did not answer"))
          << Trace() << "\n" << out;
    }
    EXPECT_EQ(KindOf(path) == Kind::File ? ReadWhole(Work(path)) : std::string("(none)"), before) << Trace();
    EXPECT_FALSE(fs::exists(world_.conf() + "/fs/" + path)) << Trace() << ": written into the data root's store";
  }

  static std::string ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A few check-ins of new contents, then the path read back.
  void SaveAFew(const std::string& path) {
    const int saves = 2 + static_cast<int>(Pick(3));
    for (int i = 0; i < saves; ++i) {
      const std::string content = Content();
      ASSERT_TRUE(HasPrefix(Mw({CheckinLine(path, content, Known(path) && IsFile(path))}), "OK:")) << Trace();
      written_[path].insert(content);
    }
    Check(path, false);
  }

  // The model of a version whose copy is gone: its line says it has no
  // copy, its bytes are gone, and nothing else changes.
  void ModelCopyLost(const std::string& path, const std::string& number, const std::string& held) {
    const std::string prefix = "  v" + number + "  ";
    for (std::string& line : logs_[path]) {
      if (HasPrefix(line, prefix)) line = line.substr(0, line.rfind("  ") + 2) + "(unreadable: no copy on disk)";
    }
    contents_[path][number] = "ERROR: v" + number + " of " + path + " cannot be read: no copy of it is left on disk\n";
    written_[path].erase(held);
  }

  // An archived copy removed by hand while no resident runs: exactly the
  // version it held loses its bytes (its line says so), every other keeps
  // its own, and the start after that adds no version.
  static constexpr const char* kRemovedCopyPath = "gone/copy.txt";
  void RemovedCopy(std::set<std::string>& touched) {
    const std::string path = kRemovedCopyPath;
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    SaveAFew(path);
    if (HasFatalFailure()) return;
    std::vector<std::string> copies;
    for (const auto& entry : fs::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && !entry.is_symlink() && HasPrefix(name, "copy.txt.xx") &&
          entry.path().parent_path().filename() == ".copy.txt.oldversions" &&
          entry.path().parent_path().parent_path().filename() == "gone") {
        copies.push_back(entry.path().string());
      }
    }
    if (copies.empty()) return;
    std::sort(copies.begin(), copies.end());
    const std::string removed = copies[Pick(copies.size())];
    std::ifstream in(removed, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The version those bytes belong to (every content here is new).
    std::string number;
    for (const auto& [n, bytes] : contents_[path]) {
      if (bytes == held) number = n;
    }
    if (number.empty()) return;  // a copy no version of the current chain holds
    const bool kill = Pick(2) == 0;
    Note(std::string(kill ? "kill" : "stop") + ", remove " + fs::path(removed).filename().string() + " (v" + number +
         " of " + path + "), start");
    if (kill) {
      Kill();
    } else {
      Stop();
    }
    ASSERT_TRUE(fs::remove(removed)) << Trace();
    ModelCopyLost(path, number, held);
    StartUp(touched);
    Check(path, true);
  }

  // The model of a version whose copy holds other bytes than it was saved
  // with: its line and every read of it say it is damaged, nothing else
  // changes.
  void ModelCopyDamaged(const std::string& path, const std::string& number, const std::string& held,
                        const std::string& copy) {
    const std::string prefix = "  v" + number + "  ";
    for (std::string& line : logs_[path]) {
      if (HasPrefix(line, prefix)) {
        line = line.substr(0, line.rfind("  ") + 2) + "(damaged: its copy does not hold the bytes it was saved with)";
      }
    }
    contents_[path][number] = "ERROR: v" + number + " of " + path + " cannot be read: damaged: its copy '" + copy +
                              "' does not hold the bytes it was saved with\n";
    written_[path].erase(held);
  }

  // A copy replaced while no resident runs by other bytes of the same size,
  // which no size tells apart: an archived copy (its version is damaged
  // from then on, and says so) or the mirror copy, whose version the
  // working file still holds (nothing is lost: the copy is written again,
  // or the next save archives the version's own bytes). The start after
  // that adds no version, and neither do the saves after it.
  static constexpr const char* kSameSizePath = "samesize/a.txt";
  void SameSizeDamage(std::set<std::string>& touched) {
    const std::string path = kSameSizePath;
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    SaveAFew(path);
    if (HasFatalFailure()) return;
    std::string mirror;
    std::vector<std::string> copies;
    for (const auto& entry : fs::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      const fs::path& at = entry.path();
      const std::string name = at.filename().string();
      if (name == "a.txt" && at.parent_path().filename() == "samesize") mirror = at.string();
      if (HasPrefix(name, "a.txt.xx") && at.parent_path().filename() == ".a.txt.oldversions" &&
          at.parent_path().parent_path().filename() == "samesize") {
        copies.push_back(at.string());
      }
    }
    std::sort(copies.begin(), copies.end());
    std::string target = mirror;
    std::string number;  // the version an archived copy's bytes name
    std::string held;
    if (!copies.empty() && Pick(2) == 0) {
      const std::string picked = copies[Pick(copies.size())];
      const std::string bytes = ReadWhole(picked);
      std::size_t holding = 0;
      for (const auto& [n, version] : contents_[path]) {
        if (version == bytes) {
          number = n;
          ++holding;
        }
      }
      // Only a copy whose bytes name exactly one version, so the model
      // knows which one is damaged.
      if (holding == 1) {
        target = picked;
        held = bytes;
      } else {
        number.clear();
      }
    }
    if (target.empty()) return;
    const bool kill = Pick(2) == 0;
    Note(std::string(kill ? "kill" : "stop") + ", replace " + fs::path(target).filename().string() + " of " + path +
         " by other bytes of its size, start");
    if (kill) {
      Kill();
    } else {
      Stop();
    }
    std::string other = ReadWhole(target);
    if (other.empty()) return;
    for (char& c : other) c = static_cast<char>(c ^ 1);
    WriteFile(target, other);
    if (!number.empty()) ModelCopyDamaged(path, number, held, target);
    StartUp(touched);
    Check(path, true);
    // The next saves archive what the chain holds, never the damaged bytes:
    // read back from the archive after a restart.
    SaveAFew(path);
    if (HasFatalFailure()) return;
    Stop();
    StartUp(touched);
    Check(path, true);
  }

  // The archive folder damaged while no resident runs: the newest copy lost
  // with its index line, the whole folder removed, a stray copy past the
  // chain's numbers (or one dropped in while it runs, where its next saves
  // number their copies), or a copy replaced by bytes of another size. The versions whose copies went lose their bytes (their
  // lines say so), every other keeps its own, the stray is no version, and
  // the start after that adds none.
  static constexpr const char* kDamagedPath = "damaged/a.txt";
  void ArchiveDamage(std::set<std::string>& touched) {
    const std::string path = kDamagedPath;
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    SaveAFew(path);
    if (HasFatalFailure()) return;
    std::string folder;
    std::map<long, std::string> copies;  // number -> copy
    for (const auto& entry : fs::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      if (entry.is_directory() && !entry.is_symlink() && entry.path().filename() == ".a.txt.oldversions" &&
          entry.path().parent_path().filename() == "damaged") {
        folder = entry.path().string();
      }
    }
    if (folder.empty()) return;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && !entry.is_symlink() && HasPrefix(name, "a.txt.xx") &&
          name.find_first_not_of("0123456789", 8) == std::string::npos && name.size() > 8) {
        copies[std::stol(name.substr(8))] = entry.path().string();
      }
    }
    if (copies.empty()) return;
    std::size_t how = Pick(5);
    std::vector<std::string> lost;  // the copies the damage takes
    if (how == 0) lost.push_back(copies.rbegin()->second);
    if (how == 1) {
      for (const auto& [n, copy] : copies) lost.push_back(copy);
    }
    if (how == 3) {
      // A copy whose bytes name exactly one version, so the model knows
      // which one loses them; else a stray instead.
      auto picked = copies.begin();
      std::advance(picked, static_cast<long>(Pick(copies.size())));
      const std::string held = ReadWhole(picked->second);
      std::size_t holding = 0;
      for (const auto& [n, bytes] : contents_[path]) holding += bytes == held;
      if (holding == 1) {
        lost.push_back(picked->second);
      } else {
        how = 2;
      }
    }
    const bool kill = Pick(2) == 0;
    const char* what[] = {"remove the newest copy and its index line", "remove the archive folder",
                          "add a stray copy", "replace a copy by bytes of another size",
                          "add a stray copy where the next saves number theirs, save a few"};
    Note(std::string(kill ? "kill" : "stop") + ", " + what[how] + " of " + path + ", start");
    if (how == 4) {
      // While the resident runs: its saves step over the stray.
      WriteFile(folder + "/a.txt.xx" + std::to_string(copies.rbegin()->first + 1 + static_cast<long>(Pick(2))),
                "dropped in while running\n");
      SaveAFew(path);
      if (HasFatalFailure()) return;
    }
    if (kill) {
      Kill();
    } else {
      Stop();
    }
    for (const std::string& copy : lost) {
      const std::string held = ReadWhole(copy);
      std::string number;
      for (const auto& [n, bytes] : contents_[path]) {
        if (bytes == held) number = n;
      }
      if (!number.empty()) ModelCopyLost(path, number, held);  // else a copy no version of the chain holds
    }
    if (how == 0) {
      ASSERT_TRUE(fs::remove(lost.front())) << Trace();
      // The index's last line ("N SIZE") names that copy: it goes too.
      const std::string index = ReadWhole(folder + "/.index");
      const std::size_t start = index.size() < 2 ? 0 : index.rfind('\n', index.size() - 2) + 1;
      const std::string last = index.substr(start);
      if (last.rfind(std::to_string(copies.rbegin()->first) + " ", 0) == 0) WriteFile(folder + "/.index", index.substr(0, start));
    } else if (how == 1) {
      ASSERT_GT(fs::remove_all(folder), 0u) << Trace();
    } else if (how == 2) {
      WriteFile(folder + "/a.txt.xx" + std::to_string(copies.rbegin()->first + 2 + static_cast<long>(Pick(5))),
                Content());
    } else if (how == 3) {
      WriteFile(lost.front(), ReadWhole(lost.front()) + "and more\n");
    }
    StartUp(touched);
    Check(path, true);
  }

  // The archive folder of a path (its file name, the folder it lies in;
  // any folder when ""), "" when none.
  std::string ArchiveFolderOf(const std::string& name, const std::string& parent) const {
    for (const auto& entry : fs::recursive_directory_iterator(world_.conf() + "/.versioncontrol")) {
      if (entry.is_directory() && !entry.is_symlink() && entry.path().filename() == "." + name + ".oldversions" &&
          (parent.empty() || entry.path().parent_path().filename() == parent)) {
        return entry.path().string();
      }
    }
    return std::string();
  }
  // The archived copies in a folder by number ("<name>.xxN", regular files).
  static std::map<long, std::string> CopiesIn(const std::string& folder, const std::string& name) {
    std::map<long, std::string> copies;
    const std::string prefix = name + ".xx";
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string file = entry.path().filename().string();
      if (entry.is_regular_file() && !entry.is_symlink() && HasPrefix(file, prefix) && file.size() > prefix.size() &&
          file.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
        copies[std::stol(file.substr(prefix.size()))] = entry.path().string();
      }
    }
    return copies;
  }

  // The archive folder damaged while the resident runs, after a restart
  // (the resident knows nothing but the chain it loaded): the folder
  // removed, one copy removed with its index line, or the index made
  // unwritable with a stray at the next number. The saves after it (check-
  // ins and outside edits) take numbers no copy of the chain had; with the
  // index unwritable a save that would step over the stray fails and
  // changes nothing, until the index is writable again. After the next
  // restarts exactly the versions whose copies went lose their bytes.
  static constexpr const char* kRunningDamagePath = "running/a.txt";
  void RunningDamage(std::set<std::string>& touched) {
    const std::string path = kRunningDamagePath;
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    SaveAFew(path);
    if (HasFatalFailure()) return;
    const bool kill = Pick(2) == 0;
    Note(std::string(kill ? "kill" : "stop") + ", start");
    if (kill) {
      Kill();
    } else {
      Stop();
    }
    StartUp(touched);
    Check(path, true);
    if (HasFatalFailure()) return;
    const std::string folder = ArchiveFolderOf("a.txt", "running");
    if (folder.empty()) return;
    const std::map<long, std::string> copies = CopiesIn(folder, "a.txt");
    if (copies.empty()) return;
    // The copies the damage takes, by the bytes they held: the model loses
    // those versions at the next start (until then RAM may still hold them).
    std::vector<std::string> lostBytes;
    const std::size_t how = Pick(3);
    const char* what[] = {"remove the archive folder", "remove a copy and its index line",
                          "make the index unwritable, drop a stray at the next number"};
    Note(std::string(what[how]) + " of " + path);
    if (how == 0) {
      for (const auto& [n, copy] : copies) lostBytes.push_back(ReadWhole(copy));
      ASSERT_GT(fs::remove_all(folder), 0u) << Trace();
    } else if (how == 1) {
      auto picked = copies.begin();
      std::advance(picked, static_cast<long>(Pick(copies.size())));
      lostBytes.push_back(ReadWhole(picked->second));
      ASSERT_TRUE(fs::remove(picked->second)) << Trace();
      std::string kept;
      for (const std::string& line : SplitLinesRaw(ReadWhole(folder + "/.index"))) {
        if (!HasPrefix(line, std::to_string(picked->first) + " ") && !line.empty()) kept += line + "\n";
      }
      WriteFile(folder + "/.index", kept);
    } else {
      long next = copies.rbegin()->first;
      for (const std::string& line : SplitLinesRaw(ReadWhole(folder + "/.index"))) {
        const std::size_t digits = line.find_first_not_of("0123456789");
        if (digits != 0 && digits != std::string::npos) next = std::max(next, std::stol(line.substr(0, digits)));
      }
      ++next;
      fs::rename(folder + "/.index", folder + "/index.kept");
      fs::create_directory(folder + "/.index");  // no append reaches it, not even root's
      WriteFile(folder + "/a.txt.xx" + std::to_string(next), "dropped in at the next number\n");
      const std::string refused = Mw({CheckinLine(path, Content(), true)});
      ASSERT_TRUE(HasPrefix(refused, "ERROR: ")) << Trace() << "\n" << refused;
      ASSERT_EQ(ReadWhole(Work(path)), contents_[path][LastNumber(path)]) << Trace() << ": a refused save wrote";
      fs::remove(folder + "/.index");
      fs::rename(folder + "/index.kept", folder + "/.index");
    }
    // Saves while it runs, never read back before the restart.
    const int saves = 2 + static_cast<int>(Pick(3));
    for (int i = 0; i < saves; ++i) {
      const std::string content = Content();
      if (Pick(2) == 0) {
        ASSERT_TRUE(HasPrefix(Mw({CheckinLine(path, content, true)}), "OK:")) << Trace();
      } else {
        WriteFile(Work(path), content);
        AwaitWatcher(path, content);
        if (HasFatalFailure()) return;
      }
      written_[path].insert(content);
    }
    const bool killAgain = Pick(2) == 0;
    Note(std::string(killAgain ? "kill" : "stop") + ", start, stop, start");
    if (killAgain) {
      Kill();
    } else {
      Stop();
    }
    for (const std::string& held : lostBytes) {
      for (const auto& [n, bytes] : contents_[path]) {
        if (bytes == held) {
          ModelCopyLost(path, n, held);
          break;
        }
      }
    }
    StartUp(touched);
    Check(path, false);
    if (HasFatalFailure()) return;
    Stop();
    StartUp(touched);
    Check(path, true);
  }

  // A watched file outside the project whose archived copy is removed,
  // while the resident runs or while it is down: exactly that version loses
  // its bytes, every other (before and after, through later changes and
  // restarts) opens with its own.
  std::string watched_;                          // the watched file, once watched
  std::vector<std::string> watchedVersions_;     // by number - 1; "" for one whose copy is gone
  void CheckWatched() {
    const std::string log = Mw({"fsvctl:log <path>" + watched_ + "</path>"});
    ASSERT_NE(log.find("(" + std::to_string(watchedVersions_.size()) + " versions)"), std::string::npos)
        << Trace() << "\n" << log;
    for (std::size_t v = 1; v <= watchedVersions_.size(); ++v) {
      const std::string opened = Open(watched_, std::to_string(v));
      if (watchedVersions_[v - 1].empty()) {
        EXPECT_TRUE(HasPrefix(opened, "ERROR: v" + std::to_string(v) + " of ")) << Trace() << " watched v" << v << ": " << opened;
      } else {
        EXPECT_EQ(opened, watchedVersions_[v - 1]) << Trace() << " watched v" << v;
      }
    }
  }
  void ChangeWatched() {
    const std::string content = Content();
    WriteFile(watched_, content);
    watchedVersions_.push_back(content);
    const std::string count = "(" + std::to_string(watchedVersions_.size()) + " versions)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::string log; (log = Mw({"fsvctl:log <path>" + watched_ + "</path>"})).find(count) == std::string::npos;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Trace() << ": the watch never took " << content << log;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void WatchedLostCopy(std::set<std::string>& touched) {
    if (watched_.empty()) {
      watched_ = outside_ + "/watched.txt";
      const std::string content = Content();
      WriteFile(watched_, content);
      watchedVersions_.push_back(content);
      ASSERT_TRUE(HasPrefix(Mw({"watch " + watched_}), "OK: watching")) << Trace();
    }
    Note("watched changes");
    CheckWatched();
    const int changes = 1 + static_cast<int>(Pick(3));
    for (int i = 0; i < changes; ++i) {
      ChangeWatched();
      if (HasFatalFailure()) return;
    }
    const std::string folder = ArchiveFolderOf("watched.txt", "");
    const std::map<long, std::string> copies = folder.empty() ? std::map<long, std::string>() : CopiesIn(folder, "watched.txt");
    ASSERT_FALSE(copies.empty()) << Trace() << ": the watch archived nothing";
    auto picked = copies.begin();
    std::advance(picked, static_cast<long>(Pick(copies.size())));
    const bool down = Pick(2) == 0;
    Note("remove watched copy " + std::to_string(picked->first) + (down ? " while down" : " while running"));
    if (down) Stop();
    ASSERT_TRUE(fs::remove(picked->second)) << Trace();
    watchedVersions_[static_cast<std::size_t>(picked->first) - 1].clear();
    if (down) StartUp(touched);
    CheckWatched();
    if (HasFatalFailure()) return;
    ChangeWatched();
    if (HasFatalFailure()) return;
    CheckWatched();
    StopKillOrStay();
  }

  // A move (or a copy) onto a deleted file: the file's own versions and
  // its delete stay, the moved bytes are its next version, and the source
  // keeps its chain.
  void OntoDeleted(std::set<std::string>& touched) {
    const std::string dead = "od/dead.txt";
    Track(dead);
    touched.insert(dead);
    if (KindOf(dead) != Kind::File && KindOf(dead) != Kind::None) return;
    for (int i = 0; i < 2; ++i) {
      const std::string content = Content();
      ASSERT_TRUE(HasPrefix(Mw({CheckinLine(dead, content, Known(dead) && IsFile(dead))}), "OK:")) << Trace();
      written_[dead].insert(content);
    }
    Check(dead, false);
    ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + dead}), "OK: tombstoned")) << Trace();
    Check(dead, false);
    const std::string source = "od/s" + std::to_string(++counter_) + ".txt";
    Track(source);
    touched.insert(source);
    const std::string content = Content();
    ASSERT_TRUE(HasPrefix(Mw({CheckinLine(source, content, false)}), "OK:")) << Trace();
    written_[source].insert(content);
    Check(source, false);
    const bool copy = Pick(3) == 0;
    Note(std::string(copy ? "copy " : "move ") + source + " onto the deleted " + dead);
    const std::string out = Mw({(copy ? "fs:copy " : "fs:move ") + source + " " + dead});
    ASSERT_TRUE(HasPrefix(out, copy ? "OK: copied" : "OK: moved")) << Trace() << "\n" << out;
    written_[dead].insert(content);
    Check(dead, false);
    const std::vector<std::string>& lines = logs_[dead];
    ASSERT_GE(lines.size(), 4u) << Trace();
    EXPECT_EQ(contents_[dead][LastNumber(dead)], content) << Trace();
    StopKillOrStay();
  }

  // Names the walks never list are refused on every door and nothing of
  // them reaches the store; files put under such names outside stay where
  // they are across every start. A deleted file whose name a refused path
  // extends keeps its chain.
  void HiddenNames(std::set<std::string>& touched) {
    const std::string dead = "hn/dir";
    Track(dead);
    touched.insert(dead);
    if (!Known(dead) && KindOf(dead) == Kind::None) {
      const std::string content = Content();
      ASSERT_TRUE(HasPrefix(Mw({CheckinLine(dead, content, false)}), "OK:")) << Trace();
      written_[dead].insert(content);
      ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + dead}), "OK: tombstoned")) << Trace();
      Check(dead, false);
    }
    const std::string live = "hn/live.txt";
    Track(live);
    touched.insert(live);
    if (!IsFile(live)) {
      if (KindOf(live) != Kind::None) return;
      const std::string content = Content();
      ASSERT_TRUE(HasPrefix(Mw({CheckinLine(live, content, Known(live))}), "OK:")) << Trace();
      written_[live].insert(content);
    }
    static const char* const kNames[] = {"hn/notes.tombstone/keep.txt", "hn/w.tmp$/y.txt", "hn/.hidden/z.txt",
                                         "hn/dir.tombstone/x.txt",      "hn/a.oldversions",  "hn/x.tmp$",
                                         ".top/t.txt"};
    const std::string name = kNames[Pick(std::size(kNames))];
    const std::size_t door = Pick(4);
    const char* doors[] = {"fsmk", "move", "copy", "checkin"};
    Note(std::string("refused ") + doors[door] + " " + name);
    std::string line;
    switch (door) {
      case 0: line = CheckinLine(name, Content(), false); break;
      case 1: line = "fs:move " + live + " " + name; break;
      case 2: line = "fs:copy " + live + " " + name; break;
      default: line = CheckinLine(name, Content(), true); break;
    }
    const std::string out = Mw({line});
    EXPECT_TRUE(HasPrefix(out, "ERROR: ")) << Trace() << "\n" << out;
    if (door != 3) {
      EXPECT_TRUE(out.find("never versions") != std::string::npos || out.find("reserved name") != std::string::npos)
          << Trace() << "\n" << out;
      if (hiddenOnDisk_.count(name) == 0) {
        EXPECT_FALSE(fs::exists(Work(name))) << Trace() << " " << name;
      }
    }
    EXPECT_TRUE(IsFile(live)) << Trace();
    Check(dead, true);
    // Now and then the same name made outside: no store may touch it.
    if (Pick(2) == 0 && !HasSuffix(name, ".tmp$") && hiddenOnDisk_.count(name) == 0 && !fs::exists(Work(name))) {
      const std::string content = Content();
      WriteFile(Work(name), content);
      hiddenOnDisk_[name] = content;
    }
  }

  // A file made outside whose name holds a control byte: reached in the
  // escaped spelling the listings show, on every verb.
  void ControlBytes(std::set<std::string>& touched) {
    const std::string disk = std::string("cb/tab\tname.txt");
    const std::string spelled = "cb/tab\\x09name.txt";
    if (std::find(spelled_.begin(), spelled_.end(), spelled) == spelled_.end()) spelled_.push_back(spelled);
    touched.insert(spelled);
    if (KindOf(disk) != Kind::File && KindOf(disk) != Kind::None) return;
    const std::string content = Content();
    Note("outside-write " + spelled);
    WriteFile(Work(disk), content);
    written_[spelled].insert(content);
    AwaitWatcher(spelled, content);
    const std::string listed = Mw({"fsstat:paths"});
    EXPECT_NE(listed.find("\t" + spelled + "\n"), std::string::npos) << Trace() << "\n" << listed;
    if (Pick(2) == 0) {
      Note("rm and restore " + spelled);
      ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + spelled}), "OK: tombstoned")) << Trace();
      EXPECT_EQ(KindOf(disk), Kind::None) << Trace();
      Check(spelled, false);
      ASSERT_TRUE(HasPrefix(Mw({"fs:restore " + spelled}), "OK: restored")) << Trace();
      EXPECT_EQ(KindOf(disk), Kind::File) << Trace();
    }
  }

  // A write through a shared mapping that leaves size, times and inode as
  // they were. The page's first write moves the times but sends no
  // notification; a touch sends one, and the watcher reads those bytes with
  // the times they keep from then on. The second write to the still dirty
  // page changes no status: made while the resident runs (the watcher
  // cannot see it; sometimes another check-in makes the stop write the load
  // record anew) or after it stopped or was killed. The next start takes
  // the new bytes as the newest version, and every older one reads back its
  // own bytes. Now and then the record's line of the file is forged while
  // down: well-formed, naming other bytes, or the new bytes as a version
  // the chain does not end in; the start finds the change all the same.
  static constexpr const char* kMappedPath = "mapped/m.txt";
  void MappedWrite(std::set<std::string>& touched) {
    const std::string path = kMappedPath;
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    std::string bytes = Content();
    ASSERT_TRUE(HasPrefix(Mw({CheckinLine(path, bytes, Known(path) && IsFile(path))}), "OK:")) << Trace();
    written_[path].insert(bytes);
    Check(path, false);
    testing_mw::SharedMapping mapping(Work(path));
    ASSERT_TRUE(mapping.ok()) << Trace();
    bytes[0] = 'm';
    mapping.Put(0, 'm');
    ASSERT_EQ(::utimensat(AT_FDCWD, Work(path).c_str(), nullptr, 0), 0) << Trace();
    written_[path].insert(bytes);
    AwaitWatcher(path, bytes);
    Check(path, false);
    const std::string seenBytes = bytes;
    auto putAgain = [&] {
      struct stat before {};
      struct stat after {};
      ::lstat(Work(path).c_str(), &before);
      bytes[0] = 'n';
      mapping.Put(0, 'n');
      ::lstat(Work(path).c_str(), &after);
      const bool held = before.st_size == after.st_size && before.st_ino == after.st_ino &&
                        before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
                        before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
      if (!held) Note("(the page was written back meanwhile: its times moved)");
    };
    const bool whileUp = Pick(2) == 0;
    if (whileUp) {
      Note("mapped write while up " + path);
      putAgain();
      if (Pick(2) == 0) {
        const std::string other = "mapped/other.txt";
        Track(other);
        touched.insert(other);
        if (KindOf(other) == Kind::File || KindOf(other) == Kind::None) {
          const std::string content = Content();
          Note("checkin " + other);
          ASSERT_TRUE(HasPrefix(Mw({CheckinLine(other, content, Known(other) && IsFile(other))}), "OK:")) << Trace();
          written_[other].insert(content);
        }
      }
    }
    // Mostly a stop: the stop writes the record, and the record is what
    // a restart would take the mapped bytes on.
    const bool kill = Pick(3) == 0;
    Note(kill ? "kill" : "stop");
    if (kill) {
      Kill();
    } else {
      Stop();
    }
    if (HasFatalFailure()) return;
    // Whatever the stop wrote names bytes the resident read or stored. A
    // line naming the mapped bytes means the resident read them (a pass
    // that read the file meanwhile) and kept them as a version, which the
    // start below checks like any other.
    std::string record;
    std::string line = RecordLineOf(path, record);
    if (whileUp && line.find(DigestField(BytesDigest(bytes))) != std::string::npos) {
      Note("(the resident read the mapped bytes before the stop)");
    }
    if (!whileUp) {
      Note("mapped write while down " + path);
      putAgain();
    }
    if (!line.empty() && Pick(3) == 0) {
      // The line the record had for the bytes the resident read, made to
      // name other bytes, or the new bytes as the version before.
      const std::uint64_t newest = std::stoull(LastNumber(path));
      const bool otherBytes = newest < 2 || Pick(2) == 0;
      Note(otherBytes ? "forge the record line: other bytes" : "forge the record line: the version before");
      const std::string forged =
          path + "\tsize=" + std::to_string(bytes.size()) +
          DigestField(otherBytes ? BytesDigest(seenBytes) ^ (1 + rng_()) : BytesDigest(bytes)) +
          "\tversion=" + std::to_string(otherBytes ? newest : newest - 1);
      const std::string text = ReadWhole(record);
      const std::size_t at = text.find("\n" + line + "\n");
      ASSERT_NE(at, std::string::npos) << Trace();
      WriteFile(record, text.substr(0, at + 1) + forged + text.substr(at + 1 + line.size()));
    }
    written_[path].insert(bytes);
    StartUp(touched);
    Check(path, false);
    EXPECT_EQ(contents_[path][LastNumber(path)], bytes) << Trace() << ": the mapped write is not the newest version";
    Check(path, true);
  }

  static std::string DigestField(std::uint64_t digest) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    return std::string("\tdigest=") + hex;
  }

  // The path's line in the load record of the project's store, "" when it
  // has none; `record` is set to the file that holds it.
  std::string RecordLineOf(const std::string& path, std::string& record) {
    for (const auto& entry : fs::recursive_directory_iterator(world_.conf())) {
      if (entry.path().filename() != ".load-record" || entry.is_symlink() || !entry.is_regular_file()) continue;
      const std::string text = ReadWhole(entry.path().string());
      const std::size_t at = text.find("\n" + path + "\t");
      if (at == std::string::npos) continue;
      record = entry.path().string();
      return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    return std::string();
  }

  // A user's entry named like a temp file beside a tracked file
  // ("e.txt.tmp$": a file, now and then a FIFO or a link): check-ins,
  // deletes, restores and reverts of e.txt leave it as it was, no store
  // versions it, and no verb leaves a temp file of its own beside it.
  static constexpr const char* kSiblingPath = "ts/e.txt";
  void TmpSibling(std::set<std::string>& touched) {
    const std::string path = kSiblingPath;
    const std::string sibling = path + ".tmp$";
    Track(path);
    touched.insert(path);
    if (KindOf(path) != Kind::File && KindOf(path) != Kind::None) return;
    if (siblingKind_.empty()) {
      fs::create_directories(fs::path(Work(sibling)).parent_path());
      const std::size_t kind = Pick(4);
      if (kind == 0) {
        siblingKind_ = "fifo";
        ASSERT_EQ(::mkfifo(Work(sibling).c_str(), 0600), 0) << Trace();
      } else if (kind == 1) {
        siblingKind_ = "link";
        fs::create_symlink(outside_ + "/file.txt", Work(sibling));
      } else {
        siblingKind_ = "file";
        WriteFile(Work(sibling), Content());
        hiddenOnDisk_[sibling] = ReadWhole(Work(sibling));
      }
      Note("plant a " + siblingKind_ + " at " + sibling);
    }
    // Earlier contents of the path a revert may take back.
    std::vector<std::string> earlier;
    for (const auto& [number, bytes] : contents_[path]) {
      if (written_[path].count(bytes) != 0) earlier.push_back(number);
    }
    const bool live = Known(path) && IsFile(path);
    const std::size_t verb = live ? Pick(3) : 0;
    if (verb == 1) {
      Note("rm and restore " + path);
      ASSERT_TRUE(HasPrefix(Mw({"fs:rm " + path}), "OK: tombstoned")) << Trace();
      Check(path, false);
      ASSERT_TRUE(HasPrefix(Mw({"fs:restore " + path}), "OK: restored")) << Trace();
    } else if (verb == 2 && !earlier.empty()) {
      const std::string number = earlier[Pick(earlier.size())];
      Note("revert " + path + " to v" + number);
      const std::string out = Mw({"fsvctl:revert <path>" + path + "</path><version>" + number + "</version>"});
      ASSERT_TRUE(HasPrefix(out, "OK: reverted")) << Trace() << "\n" << out;
    } else {
      const std::string content = Content();
      Note("checkin " + path);
      ASSERT_TRUE(HasPrefix(Mw({CheckinLine(path, content, live)}), "OK:")) << Trace();
      written_[path].insert(content);
    }
    const fs::file_status status = fs::symlink_status(Work(sibling));
    if (siblingKind_ == "fifo") {
      EXPECT_TRUE(fs::is_fifo(status)) << Trace();
    } else if (siblingKind_ == "link") {
      EXPECT_TRUE(fs::is_symlink(status) && fs::read_symlink(Work(sibling)) == outside_ + "/file.txt") << Trace();
    } else {
      EXPECT_EQ(ReadWhole(Work(sibling)), hiddenOnDisk_[sibling]) << Trace();
    }
    EXPECT_TRUE(LogLines(sibling).empty()) << Trace() << ": " << sibling << " was versioned";
    for (const auto& entry : fs::directory_iterator(fs::path(Work(sibling)).parent_path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(!HasSuffix(name, ".tmp$") || name == "e.txt.tmp$") << Trace() << ": a temp file was left: " << name;
    }
    StopKillOrStay();
  }

  struct Family {
    const char* name;
    int weight;
    bool needsUp;
    void (NoLossCrash::*step)(std::set<std::string>&);
  };
  static constexpr Family kFamilies[] = {
      {"plain", 52, false, &NoLossCrash::Plain},
      {"swap", 14, false, &NoLossCrash::Swap},
      {"restore-onto", 7, true, &NoLossCrash::RestoreOnto},
      {"long-chain", 3, true, &NoLossCrash::LongChain},
      {"back-and-forth", 10, true, &NoLossCrash::BackAndForth},
      {"second-resident", 7, true, &NoLossCrash::Second},
      {"disk-full", 7, true, &NoLossCrash::DiskFull},
      {"unreachable", 3, false, &NoLossCrash::Unreachable},
      {"removed-copy", 5, true, &NoLossCrash::RemovedCopy},
      {"archive-damage", 5, true, &NoLossCrash::ArchiveDamage},
      {"running-damage", 5, true, &NoLossCrash::RunningDamage},
      {"watched-lost-copy", 4, true, &NoLossCrash::WatchedLostCopy},
      {"same-size-damage", 5, true, &NoLossCrash::SameSizeDamage},
      {"onto-deleted", 7, true, &NoLossCrash::OntoDeleted},
      {"hidden-names", 5, true, &NoLossCrash::HiddenNames},
      {"control-bytes", 4, true, &NoLossCrash::ControlBytes},
      {"mapped-write", 5, true, &NoLossCrash::MappedWrite},
      {"tmp-sibling", 5, true, &NoLossCrash::TmpSibling},
  };

  std::size_t DrawFamily() {
    int total = 0;
    for (const Family& family : kFamilies) total += family.weight;
    int draw = static_cast<int>(Pick(static_cast<std::size_t>(total)));
    for (std::size_t i = 0; i < std::size(kFamilies); ++i) {
      draw -= kFamilies[i].weight;
      if (draw < 0) return i;
    }
    return 0;
  }

  std::uint64_t seed_ = 0;
  std::mt19937 rng_;
  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  std::uint16_t spare_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
  ResidentGuard spareGuard_{spare_, world_.conf()};
  std::string project_ = world_.work() + "/project";
  std::string outside_ = world_.work() + "/outside";
  std::vector<std::string> paths_;
  std::vector<std::string> spelled_;  // paths checked in their escaped spelling only (no disk name of that spelling)
  std::map<std::string, std::string> hiddenOnDisk_;  // files made outside under names no store versions
  std::string siblingKind_;  // what the tmp-sibling family planted beside its file: "", "file", "fifo", "link"
  std::map<std::string, std::vector<std::string>> logs_;                     // version lines seen, per path
  std::map<std::string, std::map<std::string, std::string>> contents_;       // path -> number -> bytes
  std::map<std::string, std::set<std::string>> written_;                     // contents that must stay reachable
  std::map<std::string, std::string> pendingDown_;  // written while the resident is down, seen at its start
  std::string step_;
  int counter_ = 0;
  bool up_ = false;
};

TEST_F(NoLossCrash, RandomStepsNeverLoseAVersion) {
  while (port_ == 9999 || port_ == spare_) port_ = testing_server::FreePort();
  std::cout << "[ seed     ] " << seed_ << "\n";
  const std::string enrolled = Mw({"enroll", project_, "watch=on"});
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_TRUE(HasPrefix(enrolled, "OK: enrolled ")) << enrolled;
  up_ = true;
  const auto budget = std::chrono::seconds(EnvNumber("MW_CRASH_SECONDS", 40));
  const auto start = std::chrono::steady_clock::now();
  const bool verbose = EnvNumber("MW_CRASH_VERBOSE", 0) != 0;
  // Every family once first, in a random order; then drawn by weight.
  std::vector<std::size_t> firsts(std::size(kFamilies));
  for (std::size_t i = 0; i < firsts.size(); ++i) firsts[i] = i;
  std::shuffle(firsts.begin(), firsts.end(), rng_);
  std::map<std::string, int> hits;
  int steps = 0;
  while (std::chrono::steady_clock::now() - start < budget || !firsts.empty()) {
    step_ = std::to_string(++steps) + ":";
    std::set<std::string> touched;
    const std::size_t family = !firsts.empty() ? firsts.back() : DrawFamily();
    if (!up_ && (kFamilies[family].needsUp || Pick(3) != 0)) {
      StartUp(touched);
    } else {
      if (!firsts.empty()) firsts.pop_back();
      ++hits[kFamilies[family].name];
      (this->*kFamilies[family].step)(touched);
      if (HasFatalFailure()) return;
      if (!up_) {
        if (verbose) std::cout << step_ << "\n";
        continue;  // checked at the next start, with everything done while down
      }
    }
    if (verbose) std::cout << step_ << "\n";
    for (const std::string& path : touched) {
      Check(path, false);
      if (HasFatalFailure()) return;
    }
  }
  // A last restart with nothing changed meanwhile: every log reads the same,
  // line for line and byte for byte.
  step_ = std::to_string(++steps) + ": final";
  if (!up_) {
    std::set<std::string> touched;
    StartUp(touched);
    for (const std::string& path : paths_) Check(path, false);
    for (const std::string& path : spelled_) Check(path, false);
  }
  Stop();
  up_ = true;
  for (const std::string& path : paths_) Check(path, true);
  for (const std::string& path : spelled_) Check(path, true);
  // Files under names the store never versions stay where they were put.
  for (const auto& [name, content] : hiddenOnDisk_) {
    std::ifstream in(Work(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, content) << Trace() << " " << name;
  }
  std::cout << "[ steps    ] " << steps << "\n";
  std::cout << "[ families ]";
  for (const auto& [name, count] : hits) std::cout << " " << name << "=" << count;
  std::cout << "\n";
}

}  // namespace
