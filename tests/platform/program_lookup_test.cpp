// The program search every launch and every check before one uses: how
// PATH is read (unset, empty and relative entries, files that cannot run),
// and that a launch runs the very file the search finds.
#include "platform/program_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/group_child.h"
#include "temp_folder.h"

namespace {

void LookupScript(const std::string& file, const std::string& says, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file) << "#!/bin/sh\necho " << says << "\n";
  ::chmod(file.c_str(), mode);
}

TEST(ProgramLookup, ReadsPathAsALaunchDoes) {
  testing_files::TempFolder tmp;
  const std::string root = tmp.path();
  LookupScript(root + "/a/prog", "a", 0644);
  LookupScript(root + "/b/prog", "b", 0755);
  std::filesystem::create_directories(root + "/c/prog");
  LookupScript(root + "/rel/bin/prog", "rel", 0755);
  struct Case {
    const char* what;
    std::optional<std::string> path;  // nullopt: PATH unset
    std::string name, folder;
    std::string found;    // the file, or "" when none
    std::string problem;  // when none
    int error;
  };
  const Case cases[] = {
      {"an unrunnable file is passed over", root + "/a:" + root + "/b", "prog", "", root + "/b/prog", "", 0},
      {"a folder is passed over", root + "/c:" + root + "/b", "prog", "", root + "/b/prog", "", 0},
      {"only unrunnable ones: the first is named", root + "/x:" + root + "/a:" + root + "/c", "prog", "", "",
       "prog is at " + root + "/a/prog, which is not an executable file", EACCES},
      {"nowhere", root + "/x", "prog", "", "", "prog is not on PATH", ENOENT},
      {"a relative entry is read in the launch's folder", "bin", "prog", root + "/rel", root + "/rel/bin/prog", "", 0},
      {"an empty entry is the launch's folder", root + "/x:", "prog", root + "/rel/bin", root + "/rel/bin/prog", "", 0},
      {"a name with a slash is not searched", root + "/b", "bin/prog", root + "/rel", root + "/rel/bin/prog", "", 0},
      {"a path that cannot run", root + "/b", root + "/a/prog", "", "",
       root + "/a/prog is not an executable file", EACCES},
      {"a path that is not there", root + "/b", root + "/none", "", "", root + "/none does not exist", ENOENT},
      {"PATH unset is /bin:/usr/bin", std::nullopt, "sh", "", "/bin/sh", "", 0},
      {"PATH unset holds no test program", std::nullopt, "prog", "", "", "prog is not on PATH", ENOENT},
  };
  for (const Case& c : cases) {
    testing_files::EnvGuard env;
    if (c.path) env.Set("PATH", *c.path);
    else env.Unset("PATH");
    const platform::ProgramLookup got = platform::LookUpProgram(c.name, c.folder);
    EXPECT_EQ(got.path, c.found) << c.what;
    EXPECT_EQ(got.problem, c.problem) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
  }
  // A relative folder is read against this process's folder, and what is
  // found is a full path: whoever later runs it from another folder (a
  // launch that changes into the folder first, a run in a fresh temporary
  // one) runs this very file.
  testing_files::EnvGuard env;
  env.Set("PATH", "bin:");
  const std::string relative = std::filesystem::relative(root + "/rel", std::filesystem::current_path());
  for (const auto& [name, folder] : {std::pair{std::string("prog"), relative}, {"bin/prog", relative}}) {
    const platform::ProgramLookup got = platform::LookUpProgram(name, folder);
    ASSERT_FALSE(got.path.empty()) << name;
    EXPECT_EQ(got.path[0], '/') << got.path;
    EXPECT_TRUE(std::filesystem::equivalent(got.path, root + "/rel/bin/prog")) << got.path;
  }
}

TEST(ProgramLookup, ALaunchRunsTheFileTheSearchFinds) {
  testing_files::TempFolder tmp;
  LookupScript(tmp / "a/prog", "a", 0644);
  LookupScript(tmp / "b/prog", "b", 0755);
  testing_files::EnvGuard env;
  env.Set("PATH", (tmp / "a") + ":" + (tmp / "b") + ":/usr/bin:/bin");
  const platform::GroupRun ran = platform::RunInThisGroup({"prog"}, {}, std::chrono::seconds(30));
  EXPECT_FALSE(ran.launchFailed);
  EXPECT_EQ(ran.output, "b\n");
  env.Set("PATH", tmp / "a");
  const platform::GroupRun refused = platform::RunInThisGroup({"prog"}, {}, std::chrono::seconds(30));
  EXPECT_TRUE(refused.launchFailed);
  EXPECT_EQ(refused.error, EACCES);
}

}  // namespace
