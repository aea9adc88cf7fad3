// Hirschberg alignment of two line slices with bit-parallel LCS rows.
//
// Lines are first replaced by small integer ids (equal lines, equal ids), so
// the alignment compares integers. A row of the LCS length table is kept as
// a bit vector V over the second slice: bit j is 0 exactly where the row's
// length grows between j and j + 1, so L[k] is the number of zero bits below
// k. One line of the first slice with the match mask M (bits where the second
// slice holds an equal line) turns V into (V + (V & M)) | (V & ~M), the
// carries running towards higher j. The lengths are the same numbers the
// plain two-row recurrence gives, so the chosen cut and thus the report are
// the same; only the cost drops: words below a line's lowest match cannot
// change, and past the highest word holding a zero (the frontier) the row is
// all ones, where a step changes at most the first word with a match. With
// similar texts a step thus touches a word or two instead of the whole row.
//
// Texts alike in no run of lines can still make every step touch the whole
// row (many short repeated lines), which is quadratic. The work done is
// counted, and a slice whose length tables would take the count past its
// budget is not aligned: its lines are written as removed, then added. The
// report stays a true edit script, only no longer the shortest one.
#include "vcstore/diff.h"

#include <algorithm>
#include <functional>

namespace {

using Id = std::uint32_t;
using Lines = std::vector<std::string_view>;

// Interned lines of two slices: a[i] and b[j] are ids, equal for equal lines.
struct InternedSlices {
  std::vector<Id> a;
  std::vector<Id> b;
  Id distinct = 0;
};

// Lines at least this long are hashed only when another line of the slices
// has their length: a line of a length no other line has can equal none of
// them, so a file of one long line grown at its end costs no pass over it.
constexpr std::size_t kLongLine = 1024;

// Open-addressing table from line bytes to id, sized for the slices' lines.
// A slot keeps the upper half of the line's hash next to its id, so probes
// past other lines rarely touch their bytes.
InternedSlices Intern(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0, std::size_t b1) {
  struct Slot {
    std::uint32_t tag = 0;
    Id idPlusOne = 0;  // 0: empty
  };
  InternedSlices out;
  std::size_t total = (a1 - a0) + (b1 - b0);
  std::vector<std::size_t> longLengths;
  for (std::size_t i = a0; i < a1; ++i) {
    if (a[i].size() >= kLongLine) longLengths.push_back(a[i].size());
  }
  for (std::size_t j = b0; j < b1; ++j) {
    if (b[j].size() >= kLongLine) longLengths.push_back(b[j].size());
  }
  std::sort(longLengths.begin(), longLengths.end());
  const auto lengthOfNoOther = [&](std::size_t size) {
    if (size < kLongLine) return false;
    const auto [first, last] = std::equal_range(longLengths.begin(), longLengths.end(), size);
    return last - first == 1;
  };
  std::size_t capacity = 16;
  while (capacity < total + total / 2) capacity *= 2;
  std::vector<Slot> table(capacity);
  std::vector<std::string_view> lineOf;  // id -> its first line
  lineOf.reserve(total);
  std::hash<std::string_view> hasher;
  auto idOf = [&](std::string_view line) {
    if (lengthOfNoOther(line.size())) {
      lineOf.push_back(line);
      return out.distinct++;
    }
    std::uint64_t hash = hasher(line);
    auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t slot = hash & (capacity - 1);
    while (table[slot].idPlusOne != 0) {
      Id id = table[slot].idPlusOne - 1;
      if (table[slot].tag == tag && lineOf[id] == line) return id;
      slot = (slot + 1) & (capacity - 1);
    }
    table[slot] = {tag, out.distinct + 1};
    lineOf.push_back(line);
    return out.distinct++;
  };
  out.a.reserve(a1 - a0);
  for (std::size_t i = a0; i < a1; ++i) out.a.push_back(idOf(a[i]));
  out.b.reserve(b1 - b0);
  for (std::size_t j = b0; j < b1; ++j) out.b.push_back(idOf(b[j]));
  return out;
}

// Runs the alignment over interned slices and writes one mark per line.
// Holds scratch rows reused by every level of the recursion: a level needs
// its length tables only to choose its cut, before it recurses.
class LineAligner {
 public:
  LineAligner(const InternedSlices& ids, std::string& marks, std::uint64_t budget)
      : a_(ids.a), b_(ids.b), marks_(marks), budget_(budget) {
    // Positions of every id in b, ascending, grouped by id.
    start_.assign(static_cast<std::size_t>(ids.distinct) + 1, 0);
    for (Id id : b_) ++start_[id + 1];
    for (std::size_t s = 1; s < start_.size(); ++s) start_[s] += start_[s - 1];
    positions_.resize(b_.size());
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t j = 0; j < b_.size(); ++j) positions_[fill[b_[j]]++] = static_cast<std::uint32_t>(j);
    denseSlot_.assign(ids.distinct, kNoSlot);
  }

  // L[k] = LCS of a[a0, a1) and b[b0, b0 + k), k = 0..b1 - b0. False, with
  // the table unfinished, when the budget ran out.
  bool Forward(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, std::vector<std::uint32_t>& table) {
    return Pass(false, a0, a1, b0, b1, table);
  }

  // R[k] = LCS of a[a0, a1) and b[b0 + k, b1): the forward recurrence over
  // both slices reversed, read back to front.
  bool Backward(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, std::vector<std::uint32_t>& table) {
    if (!Pass(true, a0, a1, b0, b1, table)) return false;
    std::reverse(table.begin(), table.end());
    return true;
  }

  // True once a slice was written unaligned because the budget ran out.
  bool stoppedShort() const { return cut_; }

  void Render(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    std::size_t n = a1 - a0;
    std::size_t m = b1 - b0;
    if (n == 0) return Emit('+', m);
    if (m == 0) return Emit('-', n);
    if (n == 1) {
      auto [first, last] = MatchesIn(a_[a0], b0, b1);
      if (first == last) {
        Emit('-', 1);
        return Emit('+', m);
      }
      Emit('+', *first - b0);
      Emit(' ', 1);
      return Emit('+', b1 - *first - 1);
    }
    // Equal slices align only one way: every line matched with its twin.
    if (n == m && std::equal(a_.begin() + a0, a_.begin() + a1, b_.begin() + b0)) return Emit(' ', n);
    std::size_t mid = a0 + n / 2;
    if (!Forward(a0, mid, b0, b1, forward_) || !Backward(mid, a1, b0, b1, backward_)) {
      cut_ = true;
      Emit('-', n);
      return Emit('+', m);
    }
    std::size_t cut = 0;
    std::uint32_t best = 0;
    for (std::size_t k = 0; k <= m; ++k) {
      std::uint32_t sum = forward_[k] + backward_[k];
      if (k == 0 || sum > best) {
        best = sum;
        cut = k;
      }
    }
    Render(a0, mid, b0, b0 + cut);
    Render(mid, a1, b0 + cut, b1);
  }

 private:
  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};
  // A line of b this frequent in the slice gets its match mask built once
  // per pass; at most kDenseMasks of them, so the cache stays within
  // kDenseMasks bit rows.
  static constexpr std::size_t kDenseFrom = 32;
  static constexpr std::size_t kDenseMasks = 64;

  // The ascending positions in [b0, b1) of the lines of b with this id.
  std::pair<const std::uint32_t*, const std::uint32_t*> MatchesIn(Id id, std::size_t b0, std::size_t b1) const {
    const std::uint32_t* all = positions_.data();
    const std::uint32_t* first = std::lower_bound(all + start_[id], all + start_[id + 1], b0);
    const std::uint32_t* last = std::lower_bound(first, all + start_[id + 1], b1);
    return {first, last};
  }

  // One row of the length table for a[a0, a1) against b[b0, b1), as bits:
  // bit j stands for b0 + j, or for b1 - 1 - j when going backward (the
  // lines of a are then taken last first). Each step's words and matches
  // are taken from the budget; false when it would be overdrawn.
  bool Pass(bool backward, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
            std::vector<std::uint32_t>& table) {
    std::size_t m = b1 - b0;
    words_ = (m + 63) / 64;
    row_.assign(words_, ~std::uint64_t{0});
    if (scratch_.size() < words_) scratch_.resize(words_, 0);
    frontier_ = 0;
    auto bitOf = [&](std::uint32_t p) -> std::size_t { return backward ? b1 - 1 - p : p - b0; };
    // The table's expansion and a step per line are paid up front.
    std::uint64_t spent = words_ + (a1 - a0);
    bool within = spent <= budget_;
    for (std::size_t step = 0; within && step < a1 - a0; ++step) {
      Id id = a_[backward ? a1 - 1 - step : a0 + step];
      auto [first, last] = MatchesIn(id, b0, b1);
      if (first == last) continue;  // no match: the row stays as it is
      std::size_t lowWord = bitOf(backward ? *(last - 1) : *first) >> 6;
      std::size_t highWord = bitOf(backward ? *first : *(last - 1)) >> 6;
      spent += static_cast<std::size_t>(last - first);
      if (const std::uint64_t* dense = DenseMask(id, first, last, bitOf)) {
        spent += Step(dense, lowWord, highWord);
      } else {
        for (const std::uint32_t* p = first; p != last; ++p) {
          std::size_t bit = bitOf(*p);
          scratch_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        }
        spent += Step(scratch_.data(), lowWord, highWord);
        for (const std::uint32_t* p = first; p != last; ++p) scratch_[bitOf(*p) >> 6] = 0;
      }
      within = spent <= budget_;
    }
    for (Id id : denseIds_) denseSlot_[id] = kNoSlot;
    denseIds_.clear();
    if (!within) {
      budget_ = 0;
      return false;
    }
    budget_ -= spent;
    Lengths(m, table);
    return true;
  }

  // The cached mask of a frequent line, built on first use in this pass;
  // null for a rare line or when the cache is full.
  template <typename BitOf>
  const std::uint64_t* DenseMask(Id id, const std::uint32_t* first, const std::uint32_t* last, BitOf bitOf) {
    if (static_cast<std::size_t>(last - first) < kDenseFrom) return nullptr;
    if (denseSlot_[id] == kNoSlot) {
      if (denseIds_.size() == kDenseMasks) return nullptr;
      denseSlot_[id] = static_cast<std::uint32_t>(denseIds_.size());
      denseIds_.push_back(id);
      denseArena_.resize(denseIds_.size() * words_);
      std::uint64_t* mask = denseArena_.data() + denseSlot_[id] * words_;
      std::fill(mask, mask + words_, 0);
      for (const std::uint32_t* p = first; p != last; ++p) {
        std::size_t bit = bitOf(*p);
        mask[bit >> 6] |= std::uint64_t{1} << (bit & 63);
      }
    }
    return denseArena_.data() + denseSlot_[id] * words_;
  }

  // V = (V + (V & M)) | (V & ~M) for one line of a whose matches lie in
  // words [lowWord, highWord]. Words below lowWord cannot change. Above the
  // frontier (the highest word that may hold a zero) the row is all ones, and
  // there a word changes only where the first match past the frontier gets
  // its zero: once a carry leaves such a word, every word above stays as it
  // is, so the loop stops. Answers the number of words it went through.
  std::size_t Step(const std::uint64_t* mask, std::size_t lowWord, std::size_t highWord) {
    std::uint64_t carry = 0;
    std::size_t w = lowWord;
    for (;; ++w) {
      std::uint64_t v = row_[w];
      std::uint64_t mk = mask[w];
      std::uint64_t sum = v + (v & mk);
      std::uint64_t c1 = sum < v;
      std::uint64_t withCarry = sum + carry;
      carry = c1 | (withCarry < sum);
      row_[w] = withCarry | (v & ~mk);
      if (w + 1 == words_ || (w > frontier_ && (carry != 0 || w >= highWord))) break;
    }
    // Past the frontier only the last word can have changed; a carry that
    // ran through it leaves it all ones.
    if (w > frontier_ && row_[w] != ~std::uint64_t{0}) frontier_ = w;
    return w - lowWord + 1;
  }

  // Expands the bit row into the m + 1 lengths: L[k] counts the zero bits
  // below k.
  void Lengths(std::size_t m, std::vector<std::uint32_t>& table) const {
    table.resize(m + 1);
    table[0] = 0;
    std::uint32_t length = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      std::uint64_t zeros = ~row_[w];
      std::size_t bits = std::min<std::size_t>(64, m - w * 64);
      for (std::size_t bit = 0; bit < bits; ++bit) {
        length += static_cast<std::uint32_t>((zeros >> bit) & 1);
        table[w * 64 + bit + 1] = length;
      }
    }
  }

  void Emit(char mark, std::size_t count) { marks_.append(count, mark); }

  const std::vector<Id>& a_;
  const std::vector<Id>& b_;
  std::string& marks_;
  std::uint64_t budget_;  // work left for the length tables
  bool cut_ = false;
  std::vector<std::uint32_t> start_;      // start_[id] .. start_[id + 1]: range of positions_
  std::vector<std::uint32_t> positions_;  // positions in b, grouped by id
  // State of the current pass.
  std::size_t words_ = 0;
  std::vector<std::uint64_t> row_;         // the bit row V
  std::size_t frontier_ = 0;               // no word above it holds a zero bit
  std::vector<std::uint64_t> scratch_;     // mask of a rare line, all zero between steps
  std::vector<std::uint32_t> denseSlot_;   // id -> slot in denseArena_, kNoSlot outside a pass
  std::vector<Id> denseIds_;               // ids holding a slot in this pass
  std::vector<std::uint64_t> denseArena_;  // words_ words per slot
  // Tables of the current level, dropped once its cut is chosen.
  std::vector<std::uint32_t> forward_;
  std::vector<std::uint32_t> backward_;
};

void Clamp(std::size_t size, std::size_t& from, std::size_t& to) {
  to = std::min(to, size);
  from = std::min(from, to);
}

enum class Direction { kForward, kBackward };

std::vector<std::uint32_t> LcsLengths(Direction direction, const Lines& a, std::size_t a0, std::size_t a1,
                                      const Lines& b, std::size_t b0, std::size_t b1) {
  Clamp(a.size(), a0, a1);
  Clamp(b.size(), b0, b1);
  InternedSlices ids = Intern(a, a0, a1, b, b0, b1);
  std::string unused;
  LineAligner aligner(ids, unused, ~std::uint64_t{0});
  std::vector<std::uint32_t> table;
  if (direction == Direction::kForward) {
    aligner.Forward(0, ids.a.size(), 0, ids.b.size(), table);
  } else {
    aligner.Backward(0, ids.a.size(), 0, ids.b.size(), table);
  }
  return table;
}

}  // namespace

std::vector<std::uint32_t> LcsLengthsForward(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b,
                                             std::size_t b0, std::size_t b1) {
  return LcsLengths(Direction::kForward, a, a0, a1, b, b0, b1);
}

std::vector<std::uint32_t> LcsLengthsBackward(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b,
                                              std::size_t b0, std::size_t b1) {
  return LcsLengths(Direction::kBackward, a, a0, a1, b, b0, b1);
}

bool AlignLines(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0, std::size_t b1,
                std::string& marks, std::uint64_t workBudget) {
  Clamp(a.size(), a0, a1);
  Clamp(b.size(), b0, b1);
  InternedSlices ids = Intern(a, a0, a1, b, b0, b1);
  LineAligner aligner(ids, marks, workBudget);
  aligner.Render(0, ids.a.size(), 0, ids.b.size());
  return !aligner.stoppedShort();
}

bool RenderLineDiff(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0, std::size_t b1,
                    std::string& out, std::uint64_t workBudget) {
  Clamp(a.size(), a0, a1);
  Clamp(b.size(), b0, b1);
  std::string marks;
  const bool aligned = AlignLines(a, a0, a1, b, b0, b1, marks, workBudget);
  std::size_t i = a0, j = b0;
  for (const char mark : marks) {
    out.append(mark == ' ' ? "[ ] " : mark == '-' ? "[-] " : "[+] ", 4);
    out.append(mark == '+' ? b[j] : a[i]);
    out.push_back('\n');
    if (mark != '+') ++i;
    if (mark != '-') ++j;
  }
  return aligned;
}
