// A scripted live bot for the engine's tests: each prompt is answered by
// the script (chunks, then an end), streamed on a thread of its own or
// from inside Submit.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "workerengine/live_bot.h"

struct Answer {
  std::vector<std::string> chunks;
  enum End { kLast, kError, kSilent, kRefuse } end = kLast;
  bool insideSubmit = false;
};

class ScriptedBot : public LiveBot {
 public:
  explicit ScriptedBot(std::function<Answer(const std::string& prompt)> script) : script_(std::move(script)) {}

  std::uint64_t Submit(const char* name, const char*, const mrw::Packet& request, LiveBotStream stream) override {
    Answer answer = script_(request.text);
    std::lock_guard<std::mutex> hold(lock_);
    names.push_back(name);
    prompts.push_back(request.text);
    if (answer.end == Answer::kRefuse) return 0;
    const std::uint64_t id = ++next_;
    auto play = [answer, stream, id] {
      for (const std::string& chunk : answer.chunks) {
        const mrw::Packet packet{mrw::kPacketText, chunk.c_str()};
        stream(id, &packet, false);
      }
      if (answer.end == Answer::kLast) stream(id, nullptr, true);
      if (answer.end == Answer::kError) {
        const mrw::Packet error{mrw::kPacketError, nullptr};
        stream(id, &error, true);
      }
    };
    if (answer.insideSubmit) play();
    else threads_.emplace_back(play);
    return id;
  }
  void Release(std::uint64_t session) override {
    std::lock_guard<std::mutex> hold(lock_);
    released.push_back(session);
  }
  // Waits until every answer streamed so far has been delivered.
  void Settle() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(lock_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

  std::vector<std::string> names, prompts;
  std::vector<std::uint64_t> released;

 protected:
  ~ScriptedBot() override { Settle(); }

 private:
  std::function<Answer(const std::string&)> script_;
  std::mutex lock_;
  std::uint64_t next_ = 1000;
  std::vector<std::thread> threads_;
};
