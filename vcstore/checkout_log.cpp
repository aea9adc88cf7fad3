#include "vcstore/checkout_log.h"

#include <functional>
#include <memory>

#include "platform/streamed_files.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "support/time.h"

namespace {

// "\n" when the log's last byte is not a line feed (a line torn by a writer
// that died mid-write), else "". Two appenders that both see the torn line
// leave one empty line, which every reader passes over.
std::string EndOfTornLine(const std::string& logPath) {
  platform::RegularFileReader log;
  if (log.Open(logPath, /*followLinks=*/false) != platform::RegularRead::Ok || log.Size() == 0) return "";
  char last = '\n';
  if (log.ReadAt(log.Size() - 1, &last, 1) != 1) return "";
  return last == '\n' ? "" : "\n";
}

void AppendLine(const std::string& line) {
  const std::string base = DataRoot();
  if (base.empty() || !MakeDirectories(base)) return;
  const std::string logPath = CheckoutLogPath();
  AppendFileBytes(logPath, EndOfTornLine(logPath) + line);
}

// Reads one lock-move line exactly as AppendLockMoveRecord writes it; any
// other line (a check-out, a grant, a torn or altered line) gives false.
class LockMoveLine {
 public:
  explicit LockMoveLine(const std::string& line) : line_(line) {}

  bool Read(std::string& path, std::string& holder, std::string& store) {
    std::string leafId;
    return Literal("{\"leafId\":\"") && Text(leafId) && leafId.empty() && Literal(",\"path\":\"") && Text(path) &&
           Literal(",\"at\":") && Digits() && Literal(",\"holder\":\"") && Text(holder) &&
           Literal(",\"store\":\"") && Text(store) && Literal("}") && at_ == line_.size();
  }

 private:
  bool Literal(const char* text) {
    const std::string piece(text);
    if (line_.compare(at_, piece.size(), piece) != 0) return false;
    at_ += piece.size();
    return true;
  }
  bool Digits() {
    const std::size_t start = at_;
    while (at_ < line_.size() && line_[at_] >= '0' && line_[at_] <= '9') ++at_;
    return at_ > start;
  }
  // A string body up to its closing quote, which is taken too; only the
  // escapes EscapeCheckoutField writes are read.
  bool Text(std::string& out) {
    out.clear();
    while (at_ < line_.size()) {
      const char c = line_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= line_.size()) return false;
      const char escaped = line_[at_++];
      if (escaped == 'n') {
        out += '\n';
      } else if (escaped == '\\' || escaped == '"') {
        out += escaped;
      } else {
        return false;
      }
    }
    return false;
  }

  const std::string& line_;
  std::size_t at_ = 0;
};

}  // namespace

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
  AppendLine("{\"leafId\":\"" + EscapeCheckoutField(leafId) + "\",\"path\":\"" + EscapeCheckoutField(path) +
             "\",\"at\":" + std::to_string(NowEpochMs()) + "}\n");
}

void AppendLockMoveRecord(const std::string& storeRoot, const std::string& path, const std::string& holder) {
  // The escape drops CR: a line naming one would read back as another path
  // or holder, so such a lock is not kept over a restart. A store or path
  // with a CR never had a line; a holder with one ends the path's earlier
  // line instead, or that holder would come back at the next load.
  if ((storeRoot + path).find('\r') != std::string::npos) return;
  const std::string kept = holder.find('\r') == std::string::npos ? holder : std::string();
  AppendLine("{\"leafId\":\"\",\"path\":\"" + EscapeCheckoutField(path) + "\",\"at\":" +
             std::to_string(NowEpochMs()) + ",\"holder\":\"" + EscapeCheckoutField(kept) + "\",\"store\":\"" +
             EscapeCheckoutField(storeRoot) + "\"}\n");
}

bool ForEachWholeLine(const std::function<long(char* buffer, std::size_t size)>& read,
                      const std::function<void(const std::string& line)>& take) {
  constexpr std::size_t kBlock = 1 << 16;
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::string lines;  // whole lines and the start of the next
  for (;;) {
    const long got = read(block.get(), kBlock);
    if (got < 0) return false;
    // A last line without its line feed was torn by a crash: not a record.
    if (got == 0) return true;
    lines.append(block.get(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t lf; (lf = lines.find('\n', start)) != std::string::npos; start = lf + 1)
      take(lines.substr(start, lf - start));
    lines.erase(0, start);
  }
}

bool ForEachCheckoutLine(const std::function<void(const std::string& line)>& take) {
  const std::string logPath = CheckoutLogPath();
  if (logPath.empty()) return true;
  // The log lies in the data root, where a bot could plant a link or a FIFO
  // at its name: only the regular file at that name is read, and the open
  // never waits for a writer. It gains a line per lock ever handed out, so
  // it is read a block at a time.
  platform::RegularFileReader log;
  if (log.Open(logPath, /*followLinks=*/false) != platform::RegularRead::Ok) return true;
  return ForEachWholeLine([&](char* buffer, std::size_t size) { return log.Read(buffer, size); }, take);
}

std::optional<std::unordered_map<std::string, std::string>> LoggedLockHolders(const std::string& storeRoot) {
  std::unordered_map<std::string, std::string> holders;
  if (storeRoot.empty()) return holders;
  std::string path, holder, store;
  const bool whole = ForEachCheckoutLine([&](const std::string& line) {
    if (line.find("\"holder\":\"") == std::string::npos) return;  // a check-out or a grant
    if (!LockMoveLine(line).Read(path, holder, store) || store != storeRoot) return;
    if (holder.empty()) {
      holders.erase(path);
    } else {
      holders[path] = holder;
    }
  });
  // The first part of a log says nothing of the locks let go further on.
  if (!whole) return std::nullopt;
  return holders;
}
