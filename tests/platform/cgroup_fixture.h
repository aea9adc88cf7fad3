// Cgroups in tests: where a process sits, a cgroup folder of the test's own
// (below the test's cgroup, named apart from a resident's, so no start
// running beside it takes its contents for a leftover), jobs started inside
// one, and the processes a test looks for by a tag in their command line.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/cgroup_end.h"
#include "platform/own_cgroup.h"
#include "process_scan.h"

namespace testing_cgroup {

// The places of a running process (its cgroups in the hierarchies a
// resident may use).
inline std::vector<platform::CgroupPlace> PlacesOf(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return platform::FindCgroupPlaces(testing_proc::ReadAll(proc + "/mountinfo"),
                                    testing_proc::ReadAll(proc + "/cgroup"));
}

// The process's folder in the hierarchy of the kind; empty when none.
inline std::string FolderOf(int pid, platform::CgroupKind kind) {
  for (const platform::CgroupPlace& place : PlacesOf(pid))
    if (place.kind == kind) return place.folder;
  return std::string();
}

// Whether this account can make a cgroup below its own in some hierarchy:
// where it cannot, a resident makes none either.
inline bool MachineLetsMakeCgroup() {
  for (const platform::CgroupPlace& place : PlacesOf(getpid())) {
    const std::string probe = place.folder + "/MwTest-probe-" + std::to_string(getpid());
    if (mkdir(probe.c_str(), 0755) == 0) {
      rmdir(probe.c_str());
      return true;
    }
  }
  return false;
}

// Running (not zombie) processes whose command line holds the text.
inline std::vector<int> RunningWith(const std::string& text) {
  std::vector<int> found;
  for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses())
    if (info.state != 'Z' && info.pid != getpid() &&
        testing_proc::CommandLineOf(info.pid).find(text) != std::string::npos)
      found.push_back(info.pid);
  return found;
}

// "tests/platform/leaving_jobs.py": jobs that fork twice, leave their
// session and clear their environment.
inline std::string LeavingJobsScript() { return std::string(MW_SOURCE_DIR) + "/tests/platform/leaving_jobs.py"; }

// Runs leaving_jobs.py in the cgroup folder and returns once its jobs run
// ("sleep <tag>"): empty then, else how the starter ended. A starter ended
// by SIGKILL was ended from outside: its folder bears a name something on
// this machine takes for its own leftover.
inline std::string StartLeavingJobs(const std::string& folder, int count, const std::string& tag) {
  const std::string procs = folder + "/cgroup.procs";
  const std::string script = LeavingJobsScript();
  const std::string number = std::to_string(count);
  const pid_t child = fork();
  if (child == 0) {
    if (!platform::MoveSelfToCgroup(procs.c_str())) _exit(125);
    execlp("python3", "python3", script.c_str(), number.c_str(), tag.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return "no fork";
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "not waited for";
  if (WIFSIGNALED(status)) return "the starter in " + folder + " was ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) == 125) return "the starter could not enter " + procs;
  if (WEXITSTATUS(status) != 0) return "the starter exited with " + std::to_string(WEXITSTATUS(status));
  return std::string();
}

// A folder of the test's own below this process's cgroup of the kind,
// ended with everything in it when the test ends. path() is empty where
// this account can make none there.
class TestCgroup {
 public:
  explicit TestCgroup(platform::CgroupKind kind) : kind_(kind) {
    static std::atomic<int> made{0};
    const std::string own = FolderOf(getpid(), kind);
    if (own.empty()) return;
    const std::string path = own + "/MwTest-" + std::to_string(getpid()) + "-" + std::to_string(made++);
    if (mkdir(path.c_str(), 0755) == 0) path_ = path;
  }
  ~TestCgroup() {
    if (!path_.empty()) platform::EndCgroup(path_.c_str(), kind_, 10000);
  }
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;

  const std::string& path() const { return path_; }

 private:
  platform::CgroupKind kind_;
  std::string path_;
};

}  // namespace testing_cgroup
