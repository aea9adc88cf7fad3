// libFuzzer target for the script engine and the record query: any bytes are
// parsed as command lines; every statement and query tree the parser builds
// is printed, the printed text parsed again and printed again (it must print
// the same), and then run over a small in-memory store. The same bytes go to
// the two readers of outside text, ParseRecordHeader and SubstituteRegisters.
// Nothing may crash, hang past the step budget or grow without bound.
//
// Not part of the CMake build; after building the libraries with clang
// (CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja && ninja -C
// build-clang mw_script mw_vcstore mw_interpreter mw_support mw_platform):
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer -I. tests/script/fuzz/script_fuzzer.cpp \
//     build-clang/script/libmw_script.a build-clang/interpreter/libmw_interpreter.a \
//     build-clang/vcstore/libmw_vcstore.a build-clang/support/libmw_support.a \
//     build-clang/platform/libmw_platform.a -lpcre2-8 -lcrypto -lcurl -o /tmp/script_fuzzer
//   /tmp/script_fuzzer -max_len=2048 -max_total_time=300 /tmp/script_corpus
//
// Crashes found are kept as rows of tests/script.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/command_parser.h"
#include "interpreter/console.h"
#include "interpreter/scanner.h"
#include "interpreter/syntax_tree.h"
#include "script/actions.h"
#include "script/printing.h"
#include "script/record_query.h"
#include "script/script_context.h"
#include "script/script_install.h"
#include "script/tree_depth.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

// The printed text of every tree of one parse, statements and queries alike.
class PrintingActions : public LineActions {
 public:
  std::vector<std::string> printed;
  std::vector<ScriptStmt*> statements;
  std::vector<mrw::qnode*> queries;

  ~PrintingActions() override {
    for (ScriptStmt* s : statements) delete s;
    for (mrw::qnode* q : queries) FreeQnode(q);
  }
  std::string Namespaced(int, const std::string&, const std::string&) override { return "ns"; }
  std::string Plain(const std::string&) override { return "plain"; }
  std::string Grep(const std::string&) override { return "grep"; }
  std::string Spawn(const std::string&) override { return "spawn"; }
  std::string Query(mrw::qnode* tree) override {
    if (tree != nullptr && !QueryTooDeep(tree)) printed.push_back("?( " + PrintQnode(tree) + " )");
    queries.push_back(tree);
    return "query";
  }
  std::string Statement(ScriptStmt* tree) override {
    if (!StatementTooDeep(tree)) printed.push_back(PrintStatement(tree));
    statements.push_back(tree);
    return "stmt";
  }
};

void Parse(const std::string& text, PrintingActions& actions) {
  CommandScanner scanner(text);
  CommandParser parser(scanner, actions, ParserSinks{[](const std::string&) {}, [](const std::string&) {}});
  parser.Parse();
}

struct Engine {
  Engine() : store("fuzz"), console(&store) {
    InstallScriptEngine();
    auto add = [this](const std::string& path, const std::string& bytes) {
      auto file = std::make_unique<mrw::File>();
      file->name = path;
      file->workingBytes = bytes;
      store.pathIndex.Put(std::move(file));
    };
    add("docs/a.md", "---\nname: a\nmetadata:\n  type: note\n---\nbody\n");
    add("action_t.md", "---\nname: action_t\n---\nfs:cat $0\nfssys:actionrun t\n");
    add("b.txt", "plain mutex");
  }
  VcStore store;
  Console console;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Engine* engine = new Engine();
  const std::string text(reinterpret_cast<const char*>(data), size);

  ParseRecordHeader("x/y.md", text, size % 2 == 1);
  SubstituteRegisters(text, {"a", "b", "c"});

  PrintingActions first;
  Parse(text, first);
  for (const std::string& printed : first.printed) {
    PrintingActions again;
    Parse(printed + "\n", again);
    // A printed text that parses as a tree prints the same. (A lone
    // identifier prints as a word, which the grammar reads as a plain line.)
    if (again.printed.size() > 1 || (again.printed.size() == 1 && again.printed[0] != printed)) __builtin_trap();
  }
  for (ScriptStmt*& statement : first.statements) {
    RunScriptStatement(engine->console, statement);
    statement = nullptr;
  }
  for (mrw::qnode*& query : first.queries) {
    QueryCommand(engine->console, query);
    query = nullptr;
  }
  return 0;
}
