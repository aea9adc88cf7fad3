#include "support/name_registry.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "support/chat_mutex.h"
#include "support/chat_name_rule.h"

namespace {

struct Answerer {
  HolderKind kind;
  HolderTest test;
};

// Never destroyed: a connection thread may ask while the process ends.
std::vector<Answerer>& Answerers() {
  static auto* answerers = new std::vector<Answerer>;
  return *answerers;
}

// The names HeldWhileMade holds, one entry per hold.
std::vector<std::string>& BeingMade() {
  static auto* names = new std::vector<std::string>;
  return *names;
}

bool HeldBeingMade(const std::string& name) {
  return std::any_of(BeingMade().begin(), BeingMade().end(),
                     [&name](const std::string& made) { return SameChatName(made, name); });
}

bool HeldAs(HolderKind kind, const std::string& name) {
  if (kind == HolderKind::kBeingMade) return HeldBeingMade(name);
  return std::any_of(Answerers().begin(), Answerers().end(),
                     [&](const Answerer& answerer) { return answerer.kind == kind && answerer.test(name); });
}

}  // namespace

void RegisterNameHolders(HolderKind kind, HolderTest test) {
  if (test == nullptr || kind == HolderKind::kBeingMade) return;
  const bool known = std::any_of(Answerers().begin(), Answerers().end(),
                                 [&](const Answerer& answerer) { return answerer.kind == kind && answerer.test == test; });
  if (!known) Answerers().push_back({kind, test});
}

bool HeldByOutsidePeer(const std::string& name) { return HeldAs(HolderKind::kOutsidePeer, name); }

bool HeldByThisMachine(const std::string& name) {
  for (HolderKind kind : {HolderKind::kBot, HolderKind::kSeat, HolderKind::kNode, HolderKind::kBeingMade})
    if (HeldAs(kind, name)) return true;
  return false;
}

std::string OwnHolderRefusal(const std::string& name) {
  if (!HeldByOutsidePeer(name)) return "";
  return std::string(kNameInUse) + ": a peer outside this machine holds '" + VisibleName(name) +
         "'; nothing of this machine takes its name";
}

HeldWhileMade::HeldWhileMade(std::string name) : name_(std::move(name)) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  refused_ = OwnHolderRefusal(name_);
  if (refused_.empty()) BeingMade().push_back(name_);
}

HeldWhileMade::~HeldWhileMade() {
  if (!refused_.empty()) return;
  std::lock_guard<std::mutex> lock(ChatMutex);
  auto found = std::find(BeingMade().begin(), BeingMade().end(), name_);
  if (found != BeingMade().end()) BeingMade().erase(found);
}
