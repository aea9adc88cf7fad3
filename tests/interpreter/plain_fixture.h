// A console over a real store in a temporary working folder and data root,
// with the plain language installed. The file-system families are built by
// their own subsystem, so the fixture installs stand-ins that record every
// call ("<family>:<verb>|<args>") and answer "OK: <family>:<verb>"; the
// fsmk:file and fsvctl:checkin stand-ins also save the file in the store,
// so that what reads the store afterwards (the guided footer) sees a real
// version.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/line_router.h"
#include "interpreter/plain_install.h"
#include "interpreter/plain_line.h"
#include "interpreter/script_services.h"
#include "support/caller_context.h"
#include "support/markup.h"
#include "support/roots.h"
#include "support/text.h"
#include "tests/platform/temp_folder.h"
#include "vcstore/store.h"

namespace plain_test {

// Calls seen by the stand-ins, in order. Lines run one at a time.
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

template <const char* kName>
std::string Recorder(Console&, const std::string& verb, const std::string& args) {
  Calls().push_back(std::string(kName) + ":" + verb + "|" + args);
  return std::string("OK: ") + kName + ":" + verb;
}

inline constexpr char kFs[] = "fs";
inline constexpr char kFsraw[] = "fsraw";
inline constexpr char kFslock[] = "fslock";
inline constexpr char kFsstat[] = "fsstat";
inline constexpr char kFssys[] = "fssys";
inline constexpr char kMemory[] = "memory";
inline constexpr char kBots[] = "bots";
inline constexpr char kGrep[] = "grep";
inline constexpr char kDir[] = "dir";
inline constexpr char kEnroll[] = "enroll";

// fsmk:file "<path> [<content>...]" makes version 1 in the active store.
inline std::string FakeFsmk(Console& console, const std::string& verb, const std::string& args) {
  Calls().push_back("fsmk:" + verb + "|" + args);
  if (verb != "file") return "OK: fsmk:" + verb;
  mrw::File prototype;
  prototype.name = SplitBlanks(args).at(0);
  prototype.workingBytes = ExtractElementText(args, "content");
  VcStore* store = ActiveStore(console);
  if (!store->CreateVersionedFile(&prototype)) return "ERROR: " + store->lastError;
  return "OK: created file " + prototype.name + " v1";
}

// fsvctl:checkin "<path>P</path><content>...</content>" saves the content as
// the next version.
inline std::string FakeFsvctl(Console& console, const std::string& verb, const std::string& args) {
  Calls().push_back("fsvctl:" + verb + "|" + args);
  if (verb != "checkin") return "OK: fsvctl:" + verb;
  VcStore* store = ActiveStore(console);
  std::lock_guard<std::recursive_mutex> hold(store->lock);
  mrw::File* file = store->FindFile(ExtractElementText(args, "path"));
  if (file == nullptr) return "ERROR: no such file";
  file->workingBytes = ExtractElementText(args, "content");
  if (!store->CheckInFile(file, false)) return "ERROR: " + store->lastError;
  return "OK: checked in v" + std::to_string(file->version());
}

class PlainTest : public ::testing::Test {
 protected:
  PlainTest() {
    SetDataRootOverride(data_.path());
    store_.setDiskRoot(work_.path());
  }
  ~PlainTest() override { SetDataRootOverride(""); }

  void SetUp() override {
    Calls().clear();
    InstallPlainLanguage();
    InstallFamilyHandler(VerbFamily::Fs, Recorder<kFs>);
    InstallFamilyHandler(VerbFamily::Fsraw, Recorder<kFsraw>);
    InstallFamilyHandler(VerbFamily::Fslock, Recorder<kFslock>);
    InstallFamilyHandler(VerbFamily::Fsstat, Recorder<kFsstat>);
    InstallFamilyHandler(VerbFamily::Fssys, Recorder<kFssys>);
    InstallFamilyHandler(VerbFamily::Fsmk, FakeFsmk);
    InstallFamilyHandler(VerbFamily::Fsvctl, FakeFsvctl);
    InstallFamilyHandler(VerbFamily::Memory, Recorder<kMemory>);
    InstallFamilyHandler(VerbFamily::Bots, Recorder<kBots>);
    InstallFamilyHandler(VerbFamily::Grep, Recorder<kGrep>);
    InstallFamilyHandler(VerbFamily::Dir, Recorder<kDir>);
    InstallFamilyHandler(VerbFamily::Enroll, Recorder<kEnroll>);
    Run("cooked");  // raw mode is process-wide: start every test cooked
    Calls().clear();
  }
  void TearDown() override {
    for (VerbFamily family : {VerbFamily::Fs, VerbFamily::Fsraw, VerbFamily::Fslock, VerbFamily::Fsstat,
                              VerbFamily::Fssys, VerbFamily::Fsmk, VerbFamily::Fsvctl, VerbFamily::Memory,
                              VerbFamily::Bots, VerbFamily::Grep, VerbFamily::Dir, VerbFamily::Enroll}) {
      InstallFamilyHandler(family, nullptr);
    }
    InstallPlainDispatcher(nullptr);
    InstallScriptServices(ScriptServices{});
  }

  // One line through the resident's door, from a trusted door unless told.
  std::string Run(const std::string& line, bool trusted = true) {
    CallerContext::Scope door(work_.path(), false, trusted);
    return LineRouter(console_, "tester", line);
  }

  // A file at version 1 in the store, made without going through a line.
  void MakeFile(const std::string& path, const std::string& content) {
    mrw::File prototype;
    prototype.name = path;
    prototype.workingBytes = content;
    ASSERT_TRUE(store_.CreateVersionedFile(&prototype)) << store_.lastError;
  }

  testing_files::TempFolder data_;
  testing_files::TempFolder work_;
  VcStore store_{"cli"};
  Console console_{&store_};
};

}  // namespace plain_test
