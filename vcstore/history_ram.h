// How many bytes of older versions a load keeps in RAM. The newest archived
// versions of a file are held while they fit both the file's budget and
// what is left of the budget of all loads in the process; every older one
// stays in its archived copy and is read from there when asked for, which
// a user cannot tell apart except by speed. The current version is always
// held (it is the file itself).
//
// Settings, in the main configuration file (<data root>/config/Marrowin.cfg),
// read at every load, the last good line winning:
//   vc.historyramperfile = 64MiB   per file
//   vc.historyram        = 512MiB  all loads of the process together
// A size is decimal digits with an optional unit (k, kb, kib, m, mb, mib,
// g, gb, gib: all of them powers of 1024); 0 keeps no archived bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

inline constexpr std::uint64_t kDefaultHistoryRamPerFile = 64ull << 20;
inline constexpr std::uint64_t kDefaultHistoryRamTotal = 512ull << 20;

struct HistoryRamBudget {
  std::uint64_t perFile = kDefaultHistoryRamPerFile;
  std::uint64_t total = kDefaultHistoryRamTotal;
};

// The budget as the main configuration file sets it now; defaults for what
// it leaves out or spells wrong.
HistoryRamBudget ReadHistoryRamBudget();

// The size a setting names; false when it is no size.
bool ReadHistoryRamSize(const std::string& text, std::uint64_t& bytes);

// The bytes of older versions that loads hold in RAM, across the process.
// Charged by the loads, given back when a loaded store goes.
class HistoryRamAccount {
 public:
  // Takes `bytes` when they fit below `total`; false (nothing taken) when not.
  bool TryCharge(std::uint64_t bytes, std::uint64_t total);
  void Refund(std::uint64_t bytes);
  std::uint64_t Held() const { return held_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> held_{0};
};
HistoryRamAccount& LoadedHistoryRam();
