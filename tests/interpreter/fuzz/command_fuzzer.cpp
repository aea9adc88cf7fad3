// libFuzzer target for the command scanner and parser: any bytes, fed once
// as a one-shot command line and once through a reader that hands them over
// a few bytes at a time, must parse, be rejected or exhaust the stack, and
// never crash. Not part of the CMake build; with clang installed:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     tests/interpreter/fuzz/command_fuzzer.cpp interpreter/scanner.cpp \
//     interpreter/command_parser.cpp interpreter/syntax_tree.cpp -o /tmp/command_fuzzer
//   /tmp/command_fuzzer -max_len=4096 -max_total_time=300 /tmp/corpus
//
// Crashes found are kept as rows of the scanner and parser tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "interpreter/command_parser.h"
#include "interpreter/scanner.h"

namespace {

class DiscardingActions : public LineActions {
 public:
  std::string Namespaced(int, const std::string&, const std::string&) override { return "ns"; }
  std::string Plain(const std::string&) override { return "plain"; }
  std::string Query(mrw::qnode* tree) override {
    FreeQnode(tree);
    return "query";
  }
  std::string Grep(const std::string&) override { return "grep"; }
  std::string Spawn(const std::string&) override { return "spawn"; }
  std::string Statement(ScriptStmt* tree) override {
    delete tree;
    return "stmt";
  }
};

int ParseAll(CommandScanner& scanner) {
  DiscardingActions actions;
  CommandParser parser(scanner, actions, ParserSinks{[](const std::string&) {}, [](const std::string&) {}});
  return parser.Parse();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CommandScanner whole(text);
  const int first = ParseAll(whole);

  std::size_t offset = 0;
  CommandScanner trickle([&](char* buffer, std::size_t room) -> long {
    const std::size_t n = std::min<std::size_t>({room, 3, text.size() - offset});
    std::memcpy(buffer, text.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
  });
  // How the input arrives must not change how it parses.
  if (ParseAll(trickle) != first) __builtin_trap();
  return 0;
}
