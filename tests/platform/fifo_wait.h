// For tests of readers that must never wait on a FIFO planted where they
// read: the call runs on another thread, and when it has not ended within a
// generous limit (it is waiting for a writer of the FIFO), the FIFO is
// opened for writing once so that the call, and the test, can end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace testing_files {

// The call's result, and whether it ended without the FIFO's writer.
template <typename Result>
struct FifoCall {
  Result result{};
  bool unaided = false;
};

template <typename Call>
auto CallBesideFifo(const std::string& fifo, Call&& call, std::chrono::seconds limit = std::chrono::seconds(60))
    -> FifoCall<decltype(call())> {
  auto running = std::async(std::launch::async, std::forward<Call>(call));
  FifoCall<decltype(call())> outcome;
  outcome.unaided = running.wait_for(limit) == std::future_status::ready;
  if (!outcome.unaided) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  outcome.result = running.get();
  return outcome;
}

}  // namespace testing_files
