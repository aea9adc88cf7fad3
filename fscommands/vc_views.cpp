#include "fscommands/vc_views.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "fscommands/emit_verbs.h"
#include "fscommands/node_families.h"
#include "fscommands/held_node.h"
#include "fscommands/line_pieces.h"
#include "fscommands/name_resolution.h"
#include "interpreter/console.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/store_loading.h"
#include "support/text.h"
#include "support/time.h"
#include "support/utf8.h"
#include "vcstore/diff.h"
#include "vcstore/mirror.h"
#include "vcstore/node.h"
#include "vcstore/store.h"
#include "vcstore/version_bytes.h"

namespace {

// The most lines one "open" hands out at a time, and the widest context a
// diff takes.
constexpr std::uint64_t kLineRunLimit = 10000;
constexpr std::uint64_t kContextLimit = 1000;

// Built piece by piece: "\"" + text + "\"" trips a false -Wrestrict of g++ 12.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  quoted += JsonEscape(ToValidUtf8(text));
  quoted += '"';
  return quoted;
}

VcViewAnswer Ok(const std::string& members) { return {"200 OK", "{\"ok\":true" + members + "}"}; }

VcViewAnswer Fail(const char* status, const std::string& sentence) {
  return {status, "{\"ok\":false,\"error\":" + Quote(sentence) + "}"};
}

// A reply of the file verbs' resolution ("ERROR: no such file: x") as the
// one sentence of a 404 answer.
VcViewAnswer Missing(const std::string& reply) {
  return Fail("404 Not Found", HasPrefix(reply, "ERROR: ") ? reply.substr(7) : reply);
}

// A whole decimal number (digits only, at most 18 of them): false for
// anything else, so "2x" or "-1" is refused instead of read as 2 or 0.
bool ParseNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoull(text);
  return true;
}

// An optional number: the fallback when not given, false when malformed.
bool OptionalNumber(const VcViewParam& param, const char* name, std::uint64_t fallback, std::uint64_t& value) {
  const std::string text = param(name);
  if (text.empty()) {
    value = fallback;
    return true;
  }
  return ParseNumber(text, value);
}

VcViewAnswer NotANumber(const char* name) {
  return Fail("400 Bad Request", std::string("the ") + name + " must be a whole number");
}

// The bytes of the file's version into out (a std::string, or SharedBytes
// sharing the record's bytes when it holds them, valid once the store's
// lock is let go), read from its archived copy when the load left it on
// disk. False with the failed answer otherwise: no such version, or one
// whose bytes cannot be read.
template <typename Bytes>
bool VersionBytes(const mrw::File& file, std::uint64_t version, const std::string& path, Bytes& out,
                  VcViewAnswer& failure) {
  const VersionRecord* record = version > UINT32_MAX ? nullptr : FindVersion(file, static_cast<std::uint32_t>(version));
  if (record == nullptr) {
    failure = Fail("404 Not Found", path + " has no v" + std::to_string(version));
    return false;
  }
  std::string why;
  if (!ReadVersionBytes(*record, out, &why)) {
    failure = Fail("409 Conflict", "v" + std::to_string(version) + " of " + path + " cannot be read: " + why);
    return false;
  }
  return true;
}

// The same, but a version the store holds in memory is pointed at (valid
// while the store's lock is held) instead of copied; an archived one is
// read into `older`.
bool HeldVersionBytes(const mrw::File& file, std::uint64_t version, const std::string& path, std::string& older,
                      std::string_view& bytes, VcViewAnswer& failure) {
  const VersionRecord* record = version > UINT32_MAX ? nullptr : FindVersion(file, static_cast<std::uint32_t>(version));
  if (record != nullptr && record->onDisk.empty() && !record->unreadable) {
    bytes = record->bytes.view();
    return true;
  }
  if (!VersionBytes(file, version, path, older, failure)) return false;
  bytes = older;
  return true;
}

std::string ViewStampText(const DateTimeField& when) {
  if (when[0] == 0) return std::string();
  LocalDateTime fields;
  fields.year = static_cast<std::int32_t>(when[0]);
  fields.month = static_cast<std::int32_t>(when[1]);
  fields.day = static_cast<std::int32_t>(when[2]);
  fields.hour = static_cast<std::int32_t>(when[3]);
  fields.minute = static_cast<std::int32_t>(when[4]);
  fields.second = static_cast<std::int32_t>(when[5]);
  return FormatDateTime(fields);
}

// ---- files ------------------------------------------------------------------

// A file of the list. Its key is the node's name, read in place: valid
// while the store's lock is held.
struct FileRow {
  std::string_view key;
  std::uint32_t version = 0;
  bool deleted = false;
  std::uint64_t size = 0;
};

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the needle (already ASCII-lower-cased) occurs in the text from
// `at` on, ASCII letters in either case; other bytes, NUL included, match
// only themselves, and an empty needle is found everywhere.
bool HoldsFolded(const std::string& text, std::size_t at, const std::string& needle) {
  const auto same = [](char a, char b) { return FoldAscii(a) == b; };
  return std::search(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), needle.begin(), needle.end(), same) !=
         text.end();
}

// The files of a store whose keys lie below the sub-folder and whose part
// below it holds the filter, with the store's lock that keeps the keys
// valid: the list is one picture, and its JSON is written from the names
// in place. The first `ordered` rows are the first in key order, in that
// order (a page needs no more); the rest follow in no order. total counts
// every file below.
struct ListedFiles {
  std::unique_lock<std::recursive_mutex> hold;
  std::vector<FileRow> rows;
  std::size_t total = 0;
};

// While the stores load, a store whose lock is held (its registration
// still writes its load record) is not waited for: nullopt, and the caller
// answers as for a store not loaded yet.
std::optional<ListedFiles> FilesBelow(VcStore& store, const std::string& sub, const std::string& filter,
                                      bool loading, std::size_t ordered) {
  const std::string prefix = sub.empty() ? std::string() : sub + "/";
  ListedFiles listed;
  listed.hold = std::unique_lock<std::recursive_mutex>(store.lock, std::defer_lock);
  if (!loading) {
    listed.hold.lock();
  } else if (!listed.hold.try_lock()) {
    return std::nullopt;
  }
  listed.rows.reserve(store.pathIndex.size());
  for (const mrw::iFileSystemObj& node : store.pathIndex) {
    const std::string& key = node.name;
    const mrw::File* file = mrw::AsFile(&node);
    if (file == nullptr || key.compare(0, prefix.size(), prefix) != 0) continue;
    ++listed.total;
    if (!HoldsFolded(key, prefix.size(), filter)) continue;
    const bool deleted = IsTombstoned(*file);
    listed.rows.push_back({key, file->versionNumber, deleted, deleted ? 0 : file->workingBytes.size()});
  }
  std::vector<FileRow>& rows = listed.rows;
  const auto byKey = [](const FileRow& a, const FileRow& b) { return a.key < b.key; };
  if (ordered < rows.size()) {
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(ordered), rows.end(), byKey);
  } else {
    std::sort(rows.begin(), rows.end(), byKey);
  }
  return listed;
}

// Appends the key as Quote writes it. A key of printable ASCII with no
// quote or backslash (nearly every path) is its own JSON text and goes as
// it is; any other goes through Quote.
void AppendQuotedKey(std::string& out, std::string_view key) {
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
      out += Quote(std::string(key));
      return;
    }
  }
  out += '"';
  out += key;
  out += '"';
}

void AppendNumber(std::string& out, std::uint64_t number) {
  char digits[24];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, written.ptr);
}

// What a caller asks of the list: without offset, limit and filter it gets
// every file, as it always has; with any of them one page of the files
// that match, and the counts a pager needs.
struct FilesPage {
  bool paged = false;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;  // 0: every match from offset on
  std::string filter;       // ASCII-lower-cased
};

VcViewAnswer Files(Console& console, const VcViewParam& param) {
  std::string dir = param("dir");
  if (dir.empty()) return Fail("400 Bad Request", "dir required: the absolute path of an enrolled folder");
  if (!IsAbsolutePath(dir)) return Fail("400 Bad Request", "dir must be an absolute path");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  FilesPage page;
  page.filter = param("filter");
  page.paged = !page.filter.empty() || !param("offset").empty() || !param("limit").empty();
  if (!OptionalNumber(param, "offset", 0, page.offset)) return NotANumber("offset");
  if (!OptionalNumber(param, "limit", 0, page.limit)) return NotANumber("limit");
  for (char& c : page.filter) c = FoldAscii(c);
  // Read before the stores: a load that ends in between leaves a list that
  // still says "loading", never one that misses a store and says it is all.
  const bool loading = StoresLoading();
  std::vector<VcStore*> stores;
  if (console.activeStore != nullptr) stores.push_back(console.activeStore);
  for (const ConsoleOwned<VcStore>& store : console.enrolledStores) stores.push_back(store.get());
  for (VcStore* store : stores) {
    const std::string root = ToForwardSlashes(store->diskRoot);
    if (root.empty()) continue;
    std::string sub;
    if (dir != root && !IsUnderRoot(dir, root, &sub)) continue;
    // A page of `limit` rows from `offset` needs only the rows up to its end
    // in order (both have at most 18 digits: their sum cannot overflow).
    const std::size_t ordered = page.limit == 0 ? SIZE_MAX : static_cast<std::size_t>(page.offset + page.limit);
    const std::optional<ListedFiles> listed = FilesBelow(*store, sub, page.filter, loading, ordered);
    if (!listed) break;
    const std::vector<FileRow>& rows = listed->rows;
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(page.offset, rows.size()));
    const std::size_t end = page.limit == 0 || page.limit >= rows.size() - first
                                ? rows.size()
                                : first + static_cast<std::size_t>(page.limit);
    // Built in place: a listing of many thousand files is one string,
    // reserved once and never copied into a larger one.
    std::string body = "{\"ok\":true,\"dir\":" + Quote(dir) + ",\"root\":" + Quote(root) + ",\"sub\":" +
                       Quote(sub) + ",\"active\":" + (store == console.activeStore ? "true" : "false") +
                       ",\"loading\":" + (loading ? "true" : "false");
    if (page.paged) {
      body += ",\"total\":" + std::to_string(listed->total) + ",\"matched\":" + std::to_string(rows.size()) +
              ",\"offset\":" + std::to_string(page.offset);
    }
    body += ",\"files\":[";
    // A row is its key and at most 80 bytes around it; keys that need
    // escapes grow it past the reserve, nothing else does.
    std::size_t room = body.size() + 2;
    for (std::size_t i = first; i < end; ++i) room += rows[i].key.size() + 80;
    body.reserve(room);
    for (std::size_t i = first; i < end; ++i) {
      const FileRow& row = rows[i];
      if (i != first) body += ',';
      body += "{\"key\":";
      AppendQuotedKey(body, row.key);
      body += ",\"v\":";
      AppendNumber(body, row.version);
      body += row.deleted ? ",\"deleted\":true,\"size\":" : ",\"deleted\":false,\"size\":";
      AppendNumber(body, row.size);
      body += '}';
    }
    body += "]}";
    return {"200 OK", std::move(body)};
  }
  // Its store may be one the start-up has not loaded (or registered) yet:
  // an empty page that says so, asked again once the load ends.
  if (loading) {
    return Ok(",\"dir\":" + Quote(dir) + ",\"root\":\"\",\"sub\":\"\",\"active\":false,\"loading\":true" +
              std::string(page.paged ? ",\"total\":0,\"matched\":0,\"offset\":0" : "") + ",\"files\":[]");
  }
  return Fail("404 Not Found", dir + " is not an enrolled folder or inside one");
}

// ---- log --------------------------------------------------------------------

// The file's store root and key, as members of an answer.
std::string WhereMembers(const HeldNode& found) {
  return ",\"root\":" + Quote(ToForwardSlashes(found.store->diskRoot)) + ",\"key\":" + Quote(found.node->name);
}

VcViewAnswer Log(Console& console, const VcViewParam& param) {
  const std::string path = param("path");
  if (path.empty()) return Fail("400 Bad Request", "path required");
  std::string reply;
  HeldNode found = ResolveFileNamed(console, path, reply);
  if (!found) return Missing(reply);
  const mrw::File* file = found.file();
  std::string list;
  for (const VersionRecord& record : file->history) {
    if (!list.empty()) list += ',';
    list += "{\"v\":" + std::to_string(record.version) + ",\"author\":" + Quote(AuthorText(record.author)) +
            ",\"time\":" + Quote(ViewStampText(record.dateTime)) + ",\"size\":" + std::to_string(VersionSize(record)) +
            ",\"deleted\":" + (record.tombstone ? "true" : "false") + "}";
  }
  return Ok(",\"path\":" + Quote(path) + WhereMembers(found) + ",\"current\":" + std::to_string(file->versionNumber) +
            ",\"keepsHistory\":" + (found.store->policy.cachewt ? "false" : "true") + ",\"versions\":[" + list + "]");
}

// ---- diff -------------------------------------------------------------------

// One side of a diff's window, walked forward to the lines its hunks name
// (they come in order): the window's bytes begin with line `line`.
struct WindowSide {
  std::string_view bytes;
  std::uint64_t line = 1;
  std::size_t at = 0;  // where `line` begins; past the end once the lines run out

  std::string_view Line(std::uint64_t n) {
    for (; line < n && at <= bytes.size(); ++line) {
      const std::size_t lf = bytes.find('\n', at);
      at = lf == std::string_view::npos ? bytes.size() + 1 : lf + 1;
    }
    if (at > bytes.size()) return {};
    const std::size_t lf = bytes.find('\n', at);
    return bytes.substr(at, (lf == std::string_view::npos ? bytes.size() : lf) - at);
  }
};

// The hunks as JSON, each line its mark and the piece WindowPieceEnds gives
// it over every line of every hunk, as a run of lines is cut; a hunk's
// "cuts" name each line that went as a piece, with the version to ask for
// the rest of it (a removed line is va's, any other vb's).
std::string HunksJson(const FoldedDiff& folded, WindowSide sideA, WindowSide sideB, std::uint64_t va,
                      std::uint64_t vb) {
  struct Where {
    std::uint64_t version, line;
    std::size_t kept;  // the bytes of it the hunk holds
  };
  std::vector<WindowLine> window;
  std::vector<Where> where;
  for (const DiffHunk& hunk : folded.hunks) {
    std::uint64_t a = hunk.aStart, b = hunk.bStart;
    for (const std::string& marked : hunk.lines) {
      const bool removed = marked[0] == '-';
      const std::uint64_t line = removed ? a : b;
      window.push_back({removed ? sideA.Line(line) : sideB.Line(line), 0});
      where.push_back({removed ? va : vb, line, marked.size() - 1});
      if (marked[0] != '+') ++a;
      if (!removed) ++b;
    }
  }
  const std::vector<std::size_t> ends = WindowPieceEnds(window);
  std::string json;
  std::size_t k = 0;
  for (const DiffHunk& hunk : folded.hunks) {
    if (!json.empty()) json += ',';
    json += "{\"a\":" + std::to_string(hunk.aStart) + ",\"b\":" + std::to_string(hunk.bStart) + ",\"lines\":[";
    std::string cuts;
    for (std::size_t i = 0; i < hunk.lines.size(); ++i, ++k) {
      // The last line of a diff cut at its byte limit holds less than its piece.
      const std::size_t end = std::min(ends[k], where[k].kept);
      if (i != 0) json += ',';
      json += Quote(hunk.lines[i].substr(0, end + 1));
      if (end == window[k].bytes.size()) continue;
      if (!cuts.empty()) cuts += ',';
      cuts += LineCutJson(where[k].line, 0, end, window[k].bytes.size(), static_cast<std::int64_t>(where[k].version));
    }
    json += "],\"cuts\":[" + cuts + "]}";
  }
  return json;
}

VcViewAnswer Diff(Console& console, const VcViewParam& param) {
  const std::string path = param("path");
  if (path.empty()) return Fail("400 Bad Request", "path required");
  std::uint64_t first = 0, second = 0, context = 0;
  if (!ParseNumber(param("a"), first)) return NotANumber("version a");
  if (!OptionalNumber(param, "context", 3, context) || context > kContextLimit) return NotANumber("context");
  std::string reply;
  HeldNode found = ResolveFileNamed(console, path, reply);
  if (!found) return Missing(reply);
  const mrw::File* file = found.file();
  if (!OptionalNumber(param, "b", file->versionNumber, second)) return NotANumber("version b");
  // Both versions are held by a share of their bytes, so the store's lock
  // is let go before the comparison and no byte is copied: the window of
  // lines the folded diff shows is found in place and aligned there.
  SharedBytes left, right;
  VcViewAnswer failure;
  if (!VersionBytes(*file, first, path, left, failure) || !VersionBytes(*file, second, path, right, failure)) {
    return failure;
  }
  const std::string where = WhereMembers(found);
  found.Release();
  const std::uint64_t sizeA = left.size(), sizeB = right.size();
  FoldedDiff folded;
  std::string_view partA, partB;
  std::size_t linesBefore = 0;
  try {
    const DiffWindow window = FindDiffWindow(left.view(), right.view(), static_cast<std::size_t>(context));
    partA = left.view().substr(window.aFrom, window.aTo - window.aFrom);
    partB = right.view().substr(window.bFrom, window.bTo - window.bFrom);
    linesBefore = window.linesBefore;
    folded = FoldWindowedDiff(window, partA, partB, static_cast<std::size_t>(context), kFoldedDiffLineLimit,
                              kFoldedDiffByteLimit, kLinePieceBytes);
  } catch (const std::bad_alloc&) {
    return Fail("503 Service Unavailable", "not enough free memory to compare these versions right now");
  }
  const std::string hunks = HunksJson(folded, {partA, linesBefore + 1}, {partB, linesBefore + 1}, first, second);
  return Ok(",\"path\":" + Quote(path) + where + ",\"va\":" + std::to_string(first) + ",\"vb\":" +
            std::to_string(second) + ",\"sizeA\":" + std::to_string(sizeA) + ",\"sizeB\":" +
            std::to_string(sizeB) + ",\"binary\":" + (folded.binary ? "true" : "false") +
            ",\"aLines\":" + std::to_string(folded.aLines) + ",\"bLines\":" + std::to_string(folded.bLines) +
            ",\"context\":" + std::to_string(context) + ",\"truncated\":" + (folded.truncated ? "true" : "false") +
            ",\"coarse\":" + (folded.coarse ? "true" : "false") +
            ",\"hunks\":[" + hunks + "]");
}

// ---- open -------------------------------------------------------------------

// Where line `n` (1-based, as SplitLinesRaw counts: k LF bytes make k+1
// lines) begins, or npos past the last line.
std::size_t LineStart(std::string_view bytes, std::uint64_t n) {
  std::size_t at = 0;
  for (std::uint64_t line = 1; line < n; ++line) {
    const std::size_t lf = bytes.find('\n', at);
    if (lf == std::string::npos) return std::string::npos;
    at = lf + 1;
  }
  return at;
}

// A run of `count` lines from line `from`, the first taken from byte `at`
// of it on: the JSON list of lines and the list of cuts. Each line goes as
// the piece WindowPieceEnds gives it, and a line that went as a piece has
// a cut {"line","from","to","bytes"}, so a caller asks for the rest
// (from=line, at=to) only if it wants it.
struct LineRunJson {
  std::string lines;
  std::string cuts;
};

LineRunJson LineRun(std::string_view bytes, std::uint64_t from, std::size_t skip, std::uint64_t count) {
  std::vector<WindowLine> window;
  for (std::size_t lineStart = LineStart(bytes, from); window.size() < count && lineStart != std::string::npos;) {
    const std::size_t lf = bytes.find('\n', lineStart);
    const std::size_t end = lf == std::string::npos ? bytes.size() : lf;
    window.push_back({bytes.substr(lineStart, end - lineStart), window.empty() ? skip : 0});
    lineStart = lf == std::string::npos ? std::string::npos : lf + 1;
  }
  const std::vector<std::size_t> ends = WindowPieceEnds(window);
  LineRunJson run;
  for (std::size_t n = 0; n < window.size(); ++n) {
    const std::string_view line = window[n].bytes;
    const std::size_t begin = std::min(window[n].from, line.size());
    if (n != 0) run.lines += ',';
    run.lines += Quote(std::string(line.substr(begin, ends[n] - begin)));
    if (begin != 0 || ends[n] != line.size()) {
      if (!run.cuts.empty()) run.cuts += ',';
      run.cuts += LineCutJson(from + n, begin, ends[n], line.size());
    }
  }
  return run;
}

VcViewAnswer Open(Console& console, const VcViewParam& param) {
  const std::string path = param("path");
  if (path.empty()) return Fail("400 Bad Request", "path required");
  std::uint64_t limit = 0, from = 0, count = 0, at = 0;
  if (!OptionalNumber(param, "limit", kOpenFirstPartBytes, limit)) return NotANumber("limit");
  if (!OptionalNumber(param, "at", 0, at)) return NotANumber("byte offset");
  if (!OptionalNumber(param, "from", 0, from)) return NotANumber("first line");
  if (!OptionalNumber(param, "count", 0, count) || count > kLineRunLimit) return NotANumber("line count");
  std::string reply;
  HeldNode found = ResolveFileNamed(console, path, reply);
  if (!found) return Missing(reply);
  const mrw::File* file = found.file();
  std::uint64_t version = 0;
  const std::string versionText = param("version");
  // A version held in memory is read in place (the store's lock is held
  // until the answer is built): a window of a large file copies only the
  // lines it carries.
  std::string_view bytes = file->workingBytes.view();
  std::string older;
  if (!versionText.empty()) {
    if (!ParseNumber(versionText, version)) return NotANumber("version");
    VcViewAnswer failure;
    if (!HeldVersionBytes(*file, version, path, older, bytes, failure)) return failure;
  } else {
    version = file->versionNumber;
  }
  std::string members = ",\"path\":" + Quote(path) + WhereMembers(found) + ",\"version\":" + std::to_string(version) +
                        ",\"size\":" + std::to_string(bytes.size()) +
                        ",\"binary\":" + (bytes.find('\0') != std::string_view::npos ? "true" : "false");
  if (from != 0) {
    // A run of lines (1-based), as a folded diff numbers them, and how
    // many lines the version has, so a page can lay out the rest unread.
    // A run may begin inside its first line (`at`, a byte offset into it,
    // as a cut's "to" gives it); the answer names every line it cut.
    const std::uint64_t lineCount = CountLineBreaks(bytes) + 1;
    const LineRunJson run = LineRun(bytes, from, static_cast<std::size_t>(std::min<std::uint64_t>(at, bytes.size())),
                                    count);
    return Ok(members + ",\"lineCount\":" + std::to_string(lineCount) + ",\"from\":" + std::to_string(from) +
              ",\"at\":" + std::to_string(at) + ",\"lines\":[" + run.lines + "],\"cuts\":[" + run.cuts + "]");
  }
  const bool truncated = limit != 0 && limit < bytes.size();
  // One byte past the limit lets the cut see a character the limit splits.
  std::string text(truncated ? bytes.substr(0, limit + 1) : bytes);
  if (truncated) TruncateUtf8(text, limit);
  return Ok(members + ",\"shown\":" + std::to_string(text.size()) + ",\"truncated\":" + (truncated ? "true" : "false") +
            ",\"text\":" + Quote(text));
}

// ---- changes ----------------------------------------------------------------

VcViewAnswer Changes(Console& console, const VcViewParam& param) {
  std::uint64_t limit = 0;
  if (!OptionalNumber(param, "limit", 25, limit) || limit == 0 || limit > 1000) return NotANumber("limit");
  // The fsstat: verbs answer these two as JSON already.
  const std::string changes = FsstatVerbs(console, "history", "limit=" + std::to_string(limit));
  const std::string status = FsstatVerbs(console, "vcstatus", "");
  if (changes.empty() || changes[0] != '[') return Fail("500 Internal Server Error", changes);
  std::string dirs = "[]";
  const std::size_t at = status.find("\"dirs\":");
  if (at != std::string::npos && status.size() >= at + 8) dirs = status.substr(at + 7, status.size() - at - 8);
  return Ok(",\"changes\":" + changes + ",\"dirs\":" + dirs);
}

// ---- preview ----------------------------------------------------------------

const char* ActionWord(EmitStep::Action action) {
  switch (action) {
    case EmitStep::Action::Write:
      return "write";
    case EmitStep::Action::Unchanged:
      return "unchanged";
    case EmitStep::Action::Delete:
      return "delete";
    case EmitStep::Action::NotYet:
      return "not-yet";
    case EmitStep::Action::Unreadable:
      return "unreadable";
    case EmitStep::Action::Skip:
      break;
  }
  return "skip";
}

VcViewAnswer Preview(Console& console, const VcViewParam& param) {
  const std::string mode = param("mode");
  if (mode != "A" && mode != "B") {
    return Fail("400 Bad Request", "choose a target: mode A (over the current files) or mode B (to a new folder)");
  }
  std::string path = param("path");
  std::string asof = param("asof");
  const std::string idText = param("id");
  std::uint64_t id = 0;
  if (!idText.empty()) {
    if (!ParseNumber(idText, id) || id > UINT32_MAX) return NotANumber("id");
    const PendingEmit* pending = FindPendingEmit(console, static_cast<std::uint32_t>(id));
    if (pending == nullptr) return Fail("404 Not Found", "no emit #" + idText + " waits for approval");
    path = pending->subrel;
    asof = pending->asof;
  }
  const std::string destination = param("dest");
  if (mode == "B" && !IsAbsolutePath(destination)) {
    return Fail("400 Bad Request", "mode B needs an absolute destination folder");
  }
  VcStore& store = *ActiveStore(console);
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const EmitPlan plan = PlanEmit(console, store, path, mode[0], destination, asof);
  if (!plan.error.empty()) return Fail("400 Bad Request", plan.error.substr(7));
  std::uint64_t counts[6] = {};
  std::string list;
  for (const EmitStep& step : plan.steps) {
    ++counts[static_cast<int>(step.action)];
    if (!list.empty()) list += ',';
    list += "{\"key\":" + Quote(step.key) + ",\"action\":\"" + ActionWord(step.action) +
            "\",\"from\":" + std::to_string(step.fromVersion) + ",\"now\":" + std::to_string(step.currentVersion) +
            ",\"deletedNow\":" + (step.deletedNow ? "true" : "false") + ",\"target\":" + Quote(step.target);
    // What a write-out would overwrite on disk.
    if (mode == "B" && step.action == EmitStep::Action::Write) {
      const bool exists = PathExists(step.target);
      list += std::string(",\"exists\":") + (exists ? "true" : "false") +
              ",\"existingSize\":" + std::to_string(exists ? FileSize(step.target) : 0);
    }
    list += "}";
  }
  return Ok(",\"id\":" + (idText.empty() ? std::string("null") : std::to_string(id)) + ",\"mode\":\"" + mode +
            "\",\"path\":" + Quote(path) + ",\"asof\":" + Quote(asof) + ",\"root\":" + Quote(plan.root) +
            ",\"dest\":" + Quote(destination) + ",\"counts\":{\"write\":" + std::to_string(counts[0]) +
            ",\"unchanged\":" + std::to_string(counts[1]) + ",\"delete\":" + std::to_string(counts[2]) +
            ",\"notYet\":" + std::to_string(counts[3]) + ",\"skip\":" + std::to_string(counts[4]) +
            ",\"unreadable\":" + std::to_string(counts[5]) + "},\"files\":[" +
            list + "]");
}

// waitsForStores: whether the view waits for the start-up's load. The
// list of files answers from the stores already loaded and says the rest
// are loading; the others name one file, which a store not loaded yet
// would wrongly report missing. readsTimelines: whether it reads the
// newest history lines of every store, which the start-up builds after
// the load.
struct ViewRow {
  const char* name;
  VcViewAnswer (*run)(Console& console, const VcViewParam& param);
  bool waitsForStores;
  bool readsTimelines;
};

constexpr ViewRow kViews[] = {
    {"files", Files, false, false}, {"log", Log, true, false},         {"diff", Diff, true, false},
    {"open", Open, true, false},    {"changes", Changes, true, true}, {"preview", Preview, true, false},
};

}  // namespace

bool VcViewWaitsForStores(const std::string& view) {
  for (const ViewRow& row : kViews) {
    if (view == row.name) return row.waitsForStores;
  }
  return true;
}

bool VcViewReadsTimelines(const std::string& view) {
  for (const ViewRow& row : kViews) {
    if (view == row.name) return row.readsTimelines;
  }
  return false;
}

VcViewAnswer RunVcView(Console& console, const std::string& view, const VcViewParam& param) {
  for (const ViewRow& row : kViews) {
    if (view == row.name) return row.run(console, param);
  }
  return Fail("404 Not Found", "no version-control view named " + view);
}
