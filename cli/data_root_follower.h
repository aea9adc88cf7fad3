// A resident that follows another on its data root (data_root_claim.h):
// the command lines it is given run on the owner, and it takes the data
// root over when the owner ends or dies.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// While this process follows: the reply of the owner to the line, sent as
// the command-line client's ("cli") with this thread's caller folder and
// terminal flag; or "ERROR: this data root is served by the resident on
// port N" for a line that may not go there (another caller, an untrusted
// door) or that the owner could not take. A line whose owner is gone waits
// a moment for this process to take over. Nothing (nullopt) once this
// process owns the data root: the caller runs the line itself.
std::optional<std::string> RunOnDataRootOwner(const std::string& caller, const std::string& line);

// The refusal a follower gives where it forwards nothing.
std::string DataRootFollowerRefusal();

// Waits on a thread of its own for the data root to come free, takes it
// over and then runs `takeOver` once on that thread. Stop() (and the
// destructor) end the wait and join the thread; a take-over already begun
// runs to its end first.
class DataRootFollower {
 public:
  DataRootFollower() = default;
  ~DataRootFollower() { Stop(); }
  DataRootFollower(const DataRootFollower&) = delete;
  DataRootFollower& operator=(const DataRootFollower&) = delete;

  void Start(std::function<void()> takeOver);
  void Stop();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
