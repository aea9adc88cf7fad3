// The file-family fixture with the plain language installed, so that enrol
// and watch lines reach their words as typed, a known free-memory reading
// for the enrolment's RAM rule, and helpers that wait for background work.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "fscommands/enrolment.h"
#include "interpreter/plain_install.h"
#include "tests/fscommands/fs_fixture.h"
#include "vcstore/enrolment_lists.h"

class EnrolFixture : public FsFixture {
 protected:
  static constexpr std::uint64_t kGiB = 1073741824ull;

  EnrolFixture() {
    InstallPlainLanguage();
    console_->guided = false;  // replies without the guided footer
    SetFreeMemory(64 * kGiB);
  }
  ~EnrolFixture() override { SetEnrolmentMemoryReading(nullptr); }

  static void SetFreeMemory(std::uint64_t bytes) {
    SetEnrolmentMemoryReading([bytes]() { return bytes; });
  }

  // A folder under the work folder holding the files given as (name, bytes).
  std::string Tree(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> files) {
    const std::string root = work_ / name;
    MakeDirectories(root);
    for (const auto& [file, bytes] : files) {
      MakeDirectories(ParentPath(JoinPath(root, file)));
      WriteFileBytes(JoinPath(root, file), bytes);
    }
    return root;
  }

  static std::string ListFile() { return Disk(DataVcDirsConfigPath()); }

  // Polls the condition for up to ten seconds.
  // A minute: a loaded two-core machine may be slow to see an edit.
  static bool Eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  }
};
