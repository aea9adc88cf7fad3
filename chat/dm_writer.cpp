#include "chat/dm_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "chat/channels.h"
#include "platform/files.h"
#include "support/bot_folders.h"
#include "support/redact.h"
#include "support/roots.h"

namespace {

struct QueuedLine {
  std::string path;   // the file, when inbox is empty
  std::string inbox;  // the bot name whose inbox gets the line
  std::string line;
  std::uint64_t rotatePast = 0;  // the file is rotated first when it holds this much (0: never)
};

// Leaked, as ChatMutex: the writer thread outlives every static destructor.
std::mutex& gQueueMutex = *new std::mutex;
std::condition_variable& gQueued = *new std::condition_variable;
std::deque<QueuedLine>& gQueue = *new std::deque<QueuedLine>;  // guarded by gQueueMutex
// Held while a batch taken from the queue is written: batches reach the
// disk one after another, so the files keep the queue's order.
std::mutex& gWriteMutex = *new std::mutex;
std::once_flag gWriterStarted;

void Write(const QueuedLine& queued) {
  if (queued.inbox.empty()) {
    if (queued.rotatePast > 0) RotateLogPast(queued.path, queued.rotatePast);
    (void)platform::AppendToFile(queued.path, queued.line + "\n", 0600);
    return;
  }
  const std::string inbox = BotsDir() + "/" + EnsureBotDir(queued.inbox) + "/inbox.log";
  if (queued.rotatePast > 0) RotateLogPast(inbox, queued.rotatePast);
  (void)platform::AppendToFile(inbox, RedactSecrets(queued.line) + "\n", 0600);
}

void WriterLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(gQueueMutex);
      gQueued.wait(lock, [] { return !gQueue.empty(); });
    }
    FlushDmWrites();
  }
}

void Queue(QueuedLine queued) {
  std::call_once(gWriterStarted, [] { std::thread(WriterLoop).detach(); });
  {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gQueue.push_back(std::move(queued));
  }
  gQueued.notify_one();
}

}  // namespace

void QueueDmLogLine(const std::string& path, const std::string& line, std::uint64_t rotatePast) {
  Queue({path, "", line, rotatePast});
}

void QueueInboxLine(const std::string& name, const std::string& line, std::uint64_t rotatePast) {
  Queue({"", name, line, rotatePast});
}

void FlushDmWrites() {
  // Whoever took a line before this call held gWriteMutex until it was
  // written; whatever is still queued is written here.
  std::lock_guard<std::mutex> writing(gWriteMutex);
  std::deque<QueuedLine> batch;
  {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    batch.swap(gQueue);
  }
  for (const QueuedLine& queued : batch) Write(queued);
}
