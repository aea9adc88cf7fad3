// What a bot and a terminal cost the resident, in process: N workers
// started the way POST /bots/spawn starts them (a spawn.cfg launch line of a
// trivial command, "/bin/sleep 100000"), then N terminal sessions running
// the same command; the heap in use (mallinfo2, after malloc_trim) and the
// resident set per bot and per terminal, the threads each adds, and then
// the end of each of the first 100: despawn (RetireBot) until the worker is
// reaped and its strays swept, close until the terminal's program is
// reaped, with the process's CPU per end (the rest are ended together).
//
//   build/bench/bench_bots_memory [--bots] [N=100] [N=1000 ...]
//
// With --bots, no terminals are opened (the bots' figures alone, at counts
// where N terminals would load the machine).
// Each N runs in a child process of its own, so every count starts from the
// same heap; a single N runs in this process (for a heap profiler). The
// data root is a temporary folder under $TMPDIR (else /tmp), removed at the
// end. bench/bots/bots_at_scale.mjs measures the same through a real
// resident, beside tmux.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bots/spawn_worker.h"
#include "chat/channels.h"
#include "chat/presence.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "platform/marked_processes.h"
#include "platform/worker.h"
#include "support/chat_mutex.h"
#include "support/roots.h"
#include "terminal/terminal_sessions.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends timed one by one; the others end together at the end of the run.
constexpr int kTimedEnds = 100;

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
  return 0;
}

struct Reading {
  double heapKb, rssKb;
  long threads;
};

Reading Read() {
  // Settle: freed pages back, as the resident's periodic trim does.
  ::malloc_trim(0);
  const struct mallinfo2 info = ::mallinfo2();
  return {static_cast<double>(info.uordblks + info.hblkhd) / 1024.0, static_cast<double>(StatusKb("VmRSS:")),
          StatusKb("Threads:")};
}

double CpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

bool Running(int pid) {
  platform::ProcessStat stat;
  return platform::ReadProcessStat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

std::uint64_t WorkerOf(const std::string& name, int& pid) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (Node* node : NodeList)
    if (IsBotNode(node) && name == NodeName(node)) {
      auto* bot = static_cast<BotNode*>(node);
      pid = static_cast<int>(bot->pid);
      return static_cast<std::uint64_t>(bot->processHandle);
    }
  return 0;
}

void Retire(const std::string& name) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RetireBot(name);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double P90(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 9 / 10)];
}
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The program of each terminal by id: this process's children whose
// marker "<kTerminalMarker>=<pid>:<n>" numbers them as the id "t<n>" (every
// open here succeeds at the first attempt). One pass over /proc.
std::map<std::string, int> TerminalPids() {
  const std::string prefix = platform::MarkerEntry(platform::kTerminalMarker, "");
  std::map<std::string, int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    platform::ProcessStat stat;
    if (!platform::ReadProcessStat(std::stoi(name), stat) || stat.parent != ::getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      if (text.compare(at, prefix.size(), prefix) == 0)
        pids["t" + text.substr(at + prefix.size(), end - at - prefix.size())] = std::stoi(name);
      at = end + 1;
    }
  }
  return pids;
}

void RunCount(int count, bool withTerminals) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mw-bots-memory-XXXXXX";
  const std::string root = ::mkdtemp(pattern.data());
  SetDataRootOverride(root);
  EnsureChatFolders();
  std::filesystem::create_directories(root + "/.Marrowin/config");
  std::ofstream(root + "/.Marrowin/config/spawn.cfg") << "/bin/sleep 100000\n";
  AllowWorkerSpawns(1);  // no bridge: the port is never dialled

  // Warm-up: one-time costs (reaper and sweeper threads, the guard, the log
  // folder, the channel) are not the bots'.
  int pid = 0;
  SpawnWorker("warm", "", "", "");
  std::uint64_t warm = WorkerOf("warm", pid);
  Retire("warm");
  platform::WaitWorkerReaped(warm, std::chrono::seconds(30));
  const std::string warmTerm = OpenTerminal("/bin/sleep 100000", 120, 30);
  const int warmPid = TerminalPids()[warmTerm];
  CloseTerminal(warmTerm);
  while (warmPid > 0 && std::filesystem::exists("/proc/" + std::to_string(warmPid)))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const Reading base = Read();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%04d", i + 1);
    names.push_back(name);
    const std::string answer = SpawnWorker(name, "", "", "");
    if (answer.rfind("OK:", 0) != 0) {
      std::fprintf(stderr, "%s\n", answer.c_str());
      std::exit(1);
    }
  }
  const Reading bots = Read();
  std::vector<std::string> ids;
  for (int i = 0; withTerminals && i < count; ++i) {
    ids.push_back(OpenTerminal("/bin/sleep 100000", 120, 30));
    if (ids.back().empty()) {
      std::fprintf(stderr, "terminal %d did not open\n", i + 1);
      std::exit(1);
    }
  }
  if (withTerminals) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Reading terms = Read();
  std::vector<int> termPids;
  const std::map<std::string, int> byId = TerminalPids();
  for (const std::string& id : ids) termPids.push_back(byId.count(id) ? byId.at(id) : -1);

  std::vector<double> despawnEnded, despawnReaped, despawnSwept, closeEnded, closeReaped;
  double cpuDespawn = 0, cpuClose = 0;
  const int timed = std::min(count, kTimedEnds);
  for (int i = 0; i < timed; ++i) {
    std::uint64_t worker = WorkerOf(names[i], pid);
    double cpu = CpuMs();
    auto t0 = Clock::now();
    Retire(names[i]);
    while (Running(pid)) {
    }
    despawnEnded.push_back(Ms(Clock::now() - t0));
    while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
    }
    despawnReaped.push_back(Ms(Clock::now() - t0));
    platform::WaitWorkerReaped(worker, std::chrono::seconds(30));
    despawnSwept.push_back(Ms(Clock::now() - t0));
    cpuDespawn += CpuMs() - cpu;

    if (!withTerminals) continue;
    const int termPid = termPids[i];
    cpu = CpuMs();
    t0 = Clock::now();
    CloseTerminal(ids[i]);
    while (termPid > 0 && Running(termPid)) {
    }
    closeEnded.push_back(Ms(Clock::now() - t0));
    while (termPid > 0 && std::filesystem::exists("/proc/" + std::to_string(termPid))) {
    }
    closeReaped.push_back(Ms(Clock::now() - t0));
    cpuClose += CpuMs() - cpu;
  }
  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("N=%d (load %.1f %.1f %.1f)\n", count, load[0], load[1], load[2]);
  std::printf("  per bot:      heap %7.2f kB  RSS %7.2f kB  threads %+.2f\n", (bots.heapKb - base.heapKb) / count,
              (bots.rssKb - base.rssKb) / count, static_cast<double>(bots.threads - base.threads) / count);
  if (withTerminals)
    std::printf("  per terminal: heap %7.2f kB  RSS %7.2f kB  threads %+.2f\n", (terms.heapKb - bots.heapKb) / count,
                (terms.rssKb - bots.rssKb) / count, static_cast<double>(terms.threads - bots.threads) / count);
  std::printf("  despawn -> ended  p50 %6.2f ms p90 %6.2f ms | reaped p50 %6.2f p90 %6.2f | swept p50 %6.2f p90 %6.2f"
              " | CPU %.2f ms each\n",
              Median(despawnEnded), P90(despawnEnded), Median(despawnReaped), P90(despawnReaped),
              Median(despawnSwept), P90(despawnSwept), cpuDespawn / timed);
  if (withTerminals)
    std::printf("  close   -> ended  p50 %6.2f ms p90 %6.2f ms | reaped p50 %6.2f p90 %6.2f | CPU %.2f ms each\n",
                Median(closeEnded), P90(closeEnded), Median(closeReaped), P90(closeReaped), cpuClose / timed);
  std::fflush(stdout);
  EndAllTerminals(5000);
  platform::EndAllWorkers();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  bool withTerminals = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--bots")
      withTerminals = false;
    else
      counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {100, 1000};
  if (counts.size() == 1) {  // in this process (for a heap profiler)
    RunCount(counts[0], withTerminals);
    return 0;
  }
  for (int count : counts) {
    const pid_t child = ::fork();
    if (child == 0) {
      RunCount(count, withTerminals);
      std::fflush(stdout);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return 0;
}
