#include "terminal/terminal_hook.h"

#include <mutex>

namespace {

std::mutex& HookLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
TerminalOpener& Hook() {
  static TerminalOpener* hook = new TerminalOpener;
  return *hook;
}

}  // namespace

void InstallTerminalHook(TerminalOpener opener) {
  std::lock_guard<std::mutex> hold(HookLock());
  Hook() = std::move(opener);
}

std::string OpenTerminalViaHook(const std::string& commandLine, const std::string& folder) {
  TerminalOpener opener;
  {
    std::lock_guard<std::mutex> hold(HookLock());
    opener = Hook();
  }
  return opener ? opener(commandLine, folder) : std::string();
}
