// Reading a million-record chat log back. The first use of a channel holds
// ChatMutex while it counts the log and keeps its newest 1000 lines; the
// yardstick is `wc -l` plus `tail -n 1000` of the same file. The
// direct-message thread of two names out of a million-line _dm.log is
// compared with `tac | grep -m 100 -E` for the pair. The files are made
// once in a temporary workspace and warmed into the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "chat/channels.h"
#include "chat/chat_log_reader.h"
#include "support/chat_mutex.h"
#include "support/roots.h"

namespace {

constexpr int kRecords = 1000000;

const std::string& Workspace() {
  static const std::string& folder = *new std::string([] {
    char pattern[] = "/tmp/mw-chat-bench-XXXXXX";
    std::string made = mkdtemp(pattern);
    // The workspace is the data root (or, in older builds, the folder the
    // process started in): both point at the temporary folder.
    SetDataRootOverride(made);
    if (chdir(made.c_str()) != 0) std::abort();
    if (WorkspaceRoot() != made) std::abort();
    EnsureChatFolders();
    std::FILE* channel = std::fopen(ChannelLogPath("big").c_str(), "wb");
    std::FILE* dm = std::fopen((ChatLogDir() + "/_dm.log").c_str(), "wb");
    const char* names[] = {"ann", "bob", "cid", "dee", "eve", "fay", "gus", "hal"};
    for (int i = 1; i <= kRecords; ++i) {
      std::fprintf(channel,
                   "{\"seq\":%d,\"ts\":17000000%05d,\"kind\":\"chat\",\"from\":\"%s\",\"text\":\"message number %d "
                   "about the work at hand\"}\n",
                   i, i % 100000, names[i % 8], i);
      std::fprintf(dm,
                   "{\"seq\":%d,\"ts\":17000000%05d,\"kind\":\"dm\",\"from\":\"%s\",\"to\":\"%s\",\"text\":\"direct "
                   "note %d\"}\n",
                   i, i % 100000, names[i % 8], names[(i / 8) % 8], i);
    }
    std::fclose(channel);
    std::fclose(dm);
    std::system(("cat " + ChatLogDir() + "/*.log > /dev/null").c_str());
    std::atexit([] { std::filesystem::remove_all(Workspace()); });
    return made;
  }());  // never destroyed: the exit handler still reads it
  return folder;
}

void BM_FirstUseOfChannel(benchmark::State& state) {
  Workspace();
  int round = 0;
  for (auto _ : state) {
    // A fresh channel each round over the same bytes (a hard link).
    const std::string name = "big" + std::to_string(++round);
    state.PauseTiming();
    (void)link(ChannelLogPath("big").c_str(), ChannelLogPath(name).c_str());
    state.ResumeTiming();
    std::lock_guard<std::mutex> lock(ChatMutex);
    Channel& channel = GetOrCreateChannel(name);
    benchmark::DoNotOptimize(channel.seq);
    if (channel.seq != kRecords || channel.history.size() != 1000) state.SkipWithError("wrong load");
  }
}

void BM_WcPlusTail(benchmark::State& state) {
  Workspace();
  const std::string path = ChannelLogPath("big");
  for (auto _ : state)
    benchmark::DoNotOptimize(std::system(("wc -l " + path + " > /dev/null && tail -n 1000 " + path + " > /dev/null").c_str()));
}

void BM_DmThread(benchmark::State& state) {
  Workspace();
  for (auto _ : state) {
    auto thread = ReadDmThread(ChatLogDir() + "/_dm.log", "ann", "cid", 0, 100);
    if (thread.size() != 100) state.SkipWithError("wrong thread");
    benchmark::DoNotOptimize(thread);
  }
}

void BM_TacGrep(benchmark::State& state) {
  Workspace();
  const std::string command = "tac " + ChatLogDir() +
                              "/_dm.log | grep -m 100 -E '\"from\":\"ann\",\"to\":\"cid\"|\"from\":\"cid\",\"to\":\"ann\"' "
                              "> /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}

}  // namespace

BENCHMARK(BM_FirstUseOfChannel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WcPlusTail)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DmThread)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TacGrep)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
