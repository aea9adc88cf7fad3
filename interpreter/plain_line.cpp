#include "interpreter/plain_line.h"

#include <atomic>
#include <utility>

#include "interpreter/console.h"
#include "interpreter/line_router.h"

namespace {

std::atomic<PlainDispatcherFn> gPlainDispatcher{nullptr};

}  // namespace

void InstallPlainDispatcher(PlainDispatcherFn dispatcher) { gPlainDispatcher.store(dispatcher); }

std::string RunPlainLine(Console& console, const std::string& line) {
  NestingFrame frame(console);
  const PlainDispatcherFn dispatcher = gPlainDispatcher.load();
  std::string reply = dispatcher != nullptr ? dispatcher(console, line)
                                            : std::string("ERROR: plain-language lines are not available in this build");
  return RecordCommandResult(console, "Marrowin: " + line, std::move(reply));
}
