#include "interpreter/command_line_road.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "interpreter/family_table.h"
#include "interpreter/plain_line.h"
#include "interpreter/scanner.h"
#include "interpreter/script_services.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "support/reply_facts.h"

namespace {

// The one-shot command line, when the front end handed one over.
std::unique_ptr<CommandScanner>& PendingScanner() {
  static std::unique_ptr<CommandScanner> scanner;
  return scanner;
}

void WriteLine(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void WriteBytes(std::FILE* stream, const std::string& bytes) {
  if (bytes.empty()) return;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string ConsoleLineActions::Namespaced(int prefixToken, const std::string& verb, const std::string& args) {
  switch (prefixToken) {
    case tok::NS_FS: return RunFsVerb(console_, verb, args);
    case tok::NS_FSRAW: return RunFsrawVerb(console_, verb, args);
    case tok::NS_FSVCTL: return RunFsvctlVerb(console_, verb, args);
    case tok::NS_FSMK: return RunFsmkVerb(console_, verb, args);
    case tok::NS_FSLOCK: return RunFslockVerb(console_, verb, args);
    case tok::NS_FSSTAT: return RunFsstatVerb(console_, verb, args);
    case tok::NS_FSSYS: return RunFssysVerb(console_, verb, args);
    case tok::NS_CONFIG: return ConfigFamilyWrapper(console_, verb, args);
    case tok::NS_CLAUDE: return ClaudeFamilyWrapper(console_, verb, args);
    case tok::NS_CALLSIGNS: return CallsignsFamilyWrapper(console_, verb, args);
    default: return "ERROR: unknown namespace";
  }
}

std::string ConsoleLineActions::Plain(const std::string& line) { return RunPlainLine(console_, line); }

std::string ConsoleLineActions::Query(mrw::qnode* tree) { return RunQueryLine(console_, tree); }

std::string ConsoleLineActions::Grep(const std::string& args) {
  return CallFamilyHandler(console_, VerbFamily::Grep, "", args);
}

std::string ConsoleLineActions::Spawn(const std::string& args) {
  return CallFamilyHandler(console_, VerbFamily::Spawn, "", args);
}

std::string ConsoleLineActions::Statement(ScriptStmt* tree) { return RunStatementLine(console_, tree); }

void yy_scan_string(const std::string& text) {
  try {
    PendingScanner() = std::make_unique<CommandScanner>(text);
  } catch (const std::bad_alloc&) {
    // The road has nothing to run without its line.
    std::fputs("out of dynamic memory in yy_scan_bytes()\n", stderr);
    platform::EndProcess(2);
  }
}

int yyparse(Console& console) {
  std::unique_ptr<CommandScanner> scanner = std::move(PendingScanner());
  if (!scanner) scanner = std::make_unique<CommandScanner>(platform::ReadStandardInput);
  ConsoleLineActions actions(console);
  // Each reply is printed as the resident road prints it (exact bytes,
  // errors on standard error); the status is that of the last line that
  // failed.
  int status = 0;
  ParserSinks sinks{[&status](const std::string& reply) {
                      const PrintedReply printed = ReplyPlan(reply, TakeReplyFacts(reply));
                      WriteBytes(stdout, printed.out);
                      WriteBytes(stderr, printed.err);
                      if (printed.status != 0) status = printed.status;
                    },
                    [&console, &status](const std::string& message) {
                      yyerror(console, message);
                      status = 1;
                    }};
  CommandParser parser(*scanner, actions, std::move(sinks));
  ForgetReplyFacts();
  const int parsed = parser.Parse();
  return parsed == 2 ? parsed : status;
}

void yyerror(Console&, const std::string& message) { WriteLine(stderr, ParseErrorText(message)); }
