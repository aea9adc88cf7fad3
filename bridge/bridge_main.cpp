// adapter_chat_bridge: one bot worker. It joins the resident's chat over
// WebSocket as the bot, loads its adapter library and feeds it, one at a
// time, the startup text and every direct message or channel line that
// names the bot, and says the answers (a direct message is answered by
// direct message). Ticks, system, boot and engine records are no prompts,
// nor is a line past "bots.seathops" seat lines from a person.
// An outside peer's line is marked as such in its prompt, and the answer to
// it is said as text only (bridge/prompt_filter.h).
//
// It is the subreaper of its descendants and ends them all when it ends:
// on SIGTERM or SIGINT (the resident ending it), and when its resident has
// been unreachable for about ten seconds.
//
// Usage: adapter_chat_bridge --bot NAME --adapter LIB --channel CH --port P
//        [--conf DATAROOT] [--config TEXT] [--endpoint TEXT] [--startup TEXT]
// The real settings come from MW_BRIDGE_CONFIG when set (argv carries them
// with secrets masked).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/adapter_abi.h"
#include "bridge/chat_link.h"
#include "bridge/prompt_filter.h"
#include "platform/env.h"
#include "platform/group_child.h"
#include "platform/shared_library.h"
#include "platform/signals.h"
#include "platform/worker.h"
#include "support/roots.h"
#include "support/work_bounds.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kResidentLossLimit{10000};
constexpr milliseconds kRetryPause{500};
constexpr milliseconds kEndGrace{1000};

struct Options {
  std::string bot, adapter, channel = "general", config, startup, dataRoot;
  std::uint16_t port = 0;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  std::map<std::string, std::string> values;
  for (int i = 1; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
  options.bot = values["--bot"];
  options.adapter = values["--adapter"];
  if (!values["--channel"].empty()) options.channel = values["--channel"];
  options.config = values["--config"];
  options.startup = values["--startup"];
  options.dataRoot = values["--conf"];
  options.port = static_cast<std::uint16_t>(std::atoi(values["--port"].c_str()));
  const std::string fromEnvironment = platform::GetEnv("MW_BRIDGE_CONFIG").value_or("");
  if (!fromEnvironment.empty()) options.config = fromEnvironment;
  // Every setting is in it: the agent program the adapter runs inherits
  // this environment, and takes of the settings only what the adapter
  // hands it.
  (void)platform::UnsetEnv("MW_BRIDGE_CONFIG");
  return !options.bot.empty() && !options.adapter.empty() && options.port != 0;
}

// The adapter type from its library's file name ("x/claude_code_adapter.so").
std::string AdapterType(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  const std::string suffix = "_adapter.so";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return name;
}

char* HostRun(const char* const* argv, int argc, const char* const* env, int envc, int timeoutMs, int* exitCode) {
  std::vector<std::string> words(argv, argv + argc), environment(env, env + envc);
  const platform::GroupRun run = platform::RunInThisGroup(words, environment, milliseconds(timeoutMs));
  if (exitCode) *exitCode = run.timedOut ? 124 : run.exitCode;
  if (run.launchFailed) return nullptr;
  return strdup(run.output.c_str());
}

const MwAdapterHost kHost = {HostRun};

// Prompts wait here for the one thread that asks the adapter. A flood of
// messages cannot grow it without bound: past the limit new ones are
// dropped.
constexpr std::size_t kPromptLimit = 64;

class PromptQueue {
 public:
  void Push(Prompt prompt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (prompts_.size() >= kPromptLimit) return;
    prompts_.push_back(std::move(prompt));
    ready_.notify_one();
  }
  bool PopFor(Prompt& prompt, milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, wait, [&] { return !prompts_.empty(); })) return false;
    prompt = std::move(prompts_.front());
    prompts_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Prompt> prompts_;  // guarded by mutex_
};

void AskLoop(MwAdapter* adapter, MwAdapterAskFn ask, PromptQueue& queue, ChatLink& link) {
  while (!platform::ShutdownRequested()) {
    Prompt prompt;
    if (!queue.PopFor(prompt, milliseconds(500))) {
      platform::SweepEndedChildren();
      continue;
    }
    char* answer = ask(adapter, prompt.text.c_str());
    platform::SweepEndedChildren();
    if (!answer) continue;
    const std::string text = answer;
    std::free(answer);
    if (text.empty()) continue;
    (void)link.SendText(AnswerMessage(prompt, text));
  }
}

// Connects, registers and reads until the resident has been gone for the
// loss limit; then asks the process to end.
void LinkLoop(const Options& options, PromptQueue& queue, ChatLink& link) {
  auto lastContact = std::chrono::steady_clock::now();
  bool startupFed = options.startup.empty();
  // The bound is read once: an edit counts at the worker's next start.
  PromptFilter filter(options.bot, LoadWorkBounds().seatHops);
  while (!platform::ShutdownRequested()) {
    if (!link.Connect(options.port)) {
      if (std::chrono::steady_clock::now() - lastContact > kResidentLossLimit) {
        std::fprintf(stderr, "bridge: %s: no resident on port %u for 10 s, ending\n", options.bot.c_str(),
                     options.port);
        platform::RequestShutdown();
        return;
      }
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    lastContact = std::chrono::steady_clock::now();
    (void)link.SendText("register-bot\n" + options.bot + "\n" + AdapterType(options.adapter));
    // A registration lands in "general"; a bot of another channel moves
    // there and hears that channel's lines.
    if (options.channel != "general") (void)link.SendText("join\n" + options.bot + "\n" + options.channel + "\n");
    if (!startupFed) {
      queue.Push(Prompt{options.startup, ""});
      startupFed = true;
    }
    std::string message;
    while (link.NextMessage(message)) {
      lastContact = std::chrono::steady_clock::now();
      Prompt prompt;
      std::string notice;
      if (filter.Take(message, prompt, notice))
        queue.Push(std::move(prompt));
      else if (!notice.empty())
        (void)link.SendText(notice);
    }
    lastContact = std::chrono::steady_clock::now();
    link.Close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: adapter_chat_bridge --bot NAME --adapter LIB --channel CH --port P [--conf DATAROOT] "
                         "[--config TEXT] [--endpoint TEXT] [--startup TEXT]\n");
    return 2;
  }
  // The data root whose resident the link proves (ChatLink::Connect).
  if (!options.dataRoot.empty()) SetDataRootOverride(options.dataRoot);
  platform::InstallShutdownSignals();
  platform::BecomeChildSubreaper();
  std::string error;
  void* library = platform::OpenSharedLibrary(options.adapter, error);
  auto open = reinterpret_cast<MwAdapterOpenFn>(platform::FindSymbol(library, kAdapterOpenSymbol));
  auto ask = reinterpret_cast<MwAdapterAskFn>(platform::FindSymbol(library, kAdapterAskSymbol));
  MwAdapter* adapter = open ? open(options.bot.c_str(), options.config.c_str(), &kHost) : nullptr;
  if (!adapter || !ask) {
    std::fprintf(stderr, "bridge: %s: adapter %s not usable%s%s\n", options.bot.c_str(), options.adapter.c_str(),
                 error.empty() ? "" : ": ", error.c_str());
    return 1;
  }
  PromptQueue queue;
  ChatLink link;
  std::thread(AskLoop, adapter, ask, std::ref(queue), std::ref(link)).detach();
  std::thread(LinkLoop, std::cref(options), std::ref(queue), std::ref(link)).detach();
  platform::WaitForShutdown();
  // Whatever the adapter started ends with the bridge.
  platform::EndOwnGroupAndChildren(kEndGrace);
  std::fflush(stderr);
  std::_Exit(0);
}
