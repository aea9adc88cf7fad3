#include "vcstore/history_ram.h"

#include <limits>
#include <vector>

#include "support/disk_io.h"
#include "support/main_settings.h"
#include "support/roots.h"
#include "support/text.h"

bool ReadHistoryRamSize(const std::string& text, std::uint64_t& bytes) {
  const std::string value = ToLowerCopy(Trim(text));
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  if (digits == 0 || digits > 19) return false;
  const std::string unit = Trim(value.substr(digits));
  unsigned shift = 0;
  if (unit.empty() || unit == "b") {
    shift = 0;
  } else if (unit == "k" || unit == "kb" || unit == "kib") {
    shift = 10;
  } else if (unit == "m" || unit == "mb" || unit == "mib") {
    shift = 20;
  } else if (unit == "g" || unit == "gb" || unit == "gib") {
    shift = 30;
  } else {
    return false;
  }
  const std::uint64_t number = std::stoull(value.substr(0, digits));
  if (number > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
  bytes = number << shift;
  return true;
}

HistoryRamBudget ReadHistoryRamBudget() {
  HistoryRamBudget budget;
  for (const auto& [key, value] : MainSettings()) {
    std::uint64_t bytes = 0;
    if (key != "vc.historyramperfile" && key != "vc.historyram") continue;
    if (!ReadHistoryRamSize(value, bytes)) continue;
    (key == "vc.historyram" ? budget.total : budget.perFile) = bytes;
  }
  return budget;
}

bool HistoryRamAccount::TryCharge(std::uint64_t bytes, std::uint64_t total) {
  std::uint64_t held = held_.load(std::memory_order_relaxed);
  do {
    if (bytes > total || held > total - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void HistoryRamAccount::Refund(std::uint64_t bytes) {
  std::uint64_t held = held_.load(std::memory_order_relaxed);
  while (!held_.compare_exchange_weak(held, held > bytes ? held - bytes : 0, std::memory_order_relaxed)) {
  }
}

HistoryRamAccount& LoadedHistoryRam() {
  static HistoryRamAccount* account = new HistoryRamAccount();  // never destroyed: stores may go at exit
  return *account;
}
