#include "vcstore/checkout_log.h"

#include "support/disk_io.h"
#include "support/roots.h"
#include "support/time.h"

std::string EscapeCheckoutField(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::string CheckoutLogPath() {
  const std::string base = DataRoot();
  return base.empty() ? std::string() : base + "/checkouts.jsonl";
}

void AppendCheckoutRecord(const std::string& leafId, const std::string& path) {
  const std::string base = DataRoot();
  if (base.empty() || !MakeDirectories(base)) return;
  const std::string line = "{\"leafId\":\"" + EscapeCheckoutField(leafId) + "\",\"path\":\"" +
                           EscapeCheckoutField(path) + "\",\"at\":" + std::to_string(NowEpochMs()) + "}\n";
  AppendFileBytes(CheckoutLogPath(), line);
}
