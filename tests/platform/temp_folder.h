// Test fixtures for real files: a fresh folder under /tmp removed afterwards,
// and a guard that restores environment variables and the current folder.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace testing_files {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/mw_test_XXXXXX";
    char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    // Give back search and read rights a test may have taken away.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    // A worker of the process finishing a write (a trace line, a save) can
    // put a file into a folder between its listing and its removal, which
    // fails the removal there: what is left is removed again.
    for (int attempt = 0; attempt < 20 && std::filesystem::exists(path_, ignored); ++attempt)
      std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every path below the folder, links not followed: what a test compares
// before and after to show that nothing was made.
inline std::set<std::string> PathsBelow(const std::string& folder) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) paths.insert(entry.path());
  return paths;
}

// Sets, clears or unsets variables and the current folder for one test and
// puts everything back afterwards.
class EnvGuard {
 public:
  EnvGuard() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd != nullptr) {
      cwd_ = cwd;
      ::free(cwd);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (!cwd_.empty()) {
      [[maybe_unused]] int rc = ::chdir(cwd_.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }
  bool Chdir(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* value = ::getenv(name.c_str());
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
  std::string cwd_;
};

}  // namespace testing_files
