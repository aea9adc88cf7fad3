// A console with the file families, the plain language and the turn
// services installed, a caller whose folder is a tree of real files, and
// helpers to read grep's answers apart (body, footer).
#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/plain_install.h"
#include "script/script_install.h"
#include "script/turn_lookup.h"
#include "script/turn_ring.h"
#include "support/text.h"
#include "tests/fscommands/fs_fixture.h"

class GrepFixture : public FsFixture {
 protected:
  GrepFixture() {
    InstallPlainLanguage();
    InstallScriptEngine();
    console_->guided = false;
    caller_ = std::make_unique<CallerContext::Scope>(tree_.path(), false, true);
  }

  // Writes the files (name, bytes) under the tree, folders as needed.
  void Files(std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, bytes] : files) {
      const std::string path = tree_ / name;
      MakeDirectories(ParentPath(path));
      WriteFileBytes(path, bytes);
    }
  }
  std::string At(const std::string& rel) const { return tree_ / rel; }

  // Lines run as the console's own identity, whose ring Registers reads.
  std::string Grep(const std::string& args) { return Run("grep " + args, "console"); }

  // The answer split into its body (every line before the footer, each with
  // its line feed) and its first footer line ("-- N matching line(s) ...").
  static std::pair<std::string, std::string> Split(const std::string& answer) {
    std::vector<std::string> lines = SplitLinesRaw(answer);
    std::string footer;
    while (!lines.empty() && HasPrefix(lines.back(), "-- ")) {
      footer = lines.back();
      lines.pop_back();
    }
    std::string body;
    for (const std::string& line : lines) body += line + "\n";
    return {body, footer};
  }
  static std::string Body(const std::string& answer) { return Split(answer).first; }
  static std::string Footer(const std::string& answer) { return Split(answer).second; }

  std::vector<std::string> Registers() { return LatestTurnTokens(CurrentTurnRing(*console_)); }

  testing_files::TempFolder tree_;
  std::unique_ptr<CallerContext::Scope> caller_;
};
