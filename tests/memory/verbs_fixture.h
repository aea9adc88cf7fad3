// A console whose data root is a temporary folder, with the memory verbs
// called as the interpreter calls them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "interpreter/console.h"
#include "memory/memory_verbs.h"
#include "support/roots.h"
#include "support/text.h"
#include "tests/platform/temp_folder.h"

namespace testing_memory {

class VerbsFixture : public ::testing::Test {
 protected:
  VerbsFixture() { SetDataRootOverride(root_.path()); }
  ~VerbsFixture() override { SetDataRootOverride(""); }

  // "memory.<verb> <args>" as a line gives it.
  std::string Line(const std::string& line) {
    const std::size_t blank = line.find(' ');
    const std::string head = line.substr(0, blank);
    const std::string args = blank == std::string::npos ? "" : Trim(line.substr(blank + 1));
    return MemoryVerbs(console_, head.substr(head.find('.') + 1), args);
  }

  std::string contexts() const { return root_ / ".contexts"; }

  testing_files::TempFolder root_;
  Console console_{nullptr};
};

}  // namespace testing_memory
