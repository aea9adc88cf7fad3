#include "support/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>

namespace {

// Enough for any sane pattern over a long line; a runaway one stops here
// within a fraction of a second.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 4 * 1024 * 1024;

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct Regex::Engine {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jitStack = nullptr;

  ~Engine() {
    if (jitStack != nullptr) pcre2_jit_stack_free(jitStack);
    if (context != nullptr) pcre2_match_context_free(context);
    if (data != nullptr) pcre2_match_data_free(data);
    if (code != nullptr) pcre2_code_free(code);
  }
};

Regex::Regex(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Regex::~Regex() = default;

std::unique_ptr<Regex> Regex::Compile(const std::string& pattern, RegexOptions options, std::string& error) {
  pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
  if (compileContext == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  pcre2_set_compile_extra_options(compileContext, PCRE2_EXTRA_ALT_BSUX);
  std::uint32_t flags = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS;
  flags |= options.multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  if (options.ignoreCase) flags |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  auto engine = std::make_unique<Engine>();
  engine->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &code, &offset,
                               compileContext);
  pcre2_compile_context_free(compileContext);
  if (engine->code == nullptr) {
    error = ErrorText(code) + " at offset " + std::to_string(offset);
    return nullptr;
  }
  engine->data = pcre2_match_data_create_from_pattern(engine->code, nullptr);
  engine->context = pcre2_match_context_create(nullptr);
  if (engine->data == nullptr || engine->context == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  pcre2_set_match_limit(engine->context, kMatchLimit);
  pcre2_set_depth_limit(engine->context, kDepthLimit);
  // Without the JIT (a platform that lacks it) the interpreter still works.
  if (pcre2_jit_compile(engine->code, PCRE2_JIT_COMPLETE) == 0) {
    engine->jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (engine->jitStack != nullptr) {
      pcre2_jit_stack_assign(engine->context, nullptr, engine->jitStack);
    }
  }
  return std::unique_ptr<Regex>(new Regex(std::move(engine)));
}

RegexOutcome Regex::Search(const char* subject, std::size_t length, std::size_t offset, RegexSpan* span,
                           bool nonEmptyHere) {
  if (offset > length) return RegexOutcome::kNoMatch;
  const std::uint32_t flags = nonEmptyHere ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  // An empty subject may come with a null pointer; PCRE2 wants a real one.
  const char* base = subject != nullptr ? subject : "";
  const int rc = pcre2_match(engine_->code, reinterpret_cast<PCRE2_SPTR>(base), length, offset, flags, engine_->data,
                             engine_->context);
  if (rc >= 0) {
    if (span != nullptr) {
      const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(engine_->data);
      span->start = vector[0];
      span->end = vector[1];
    }
    return RegexOutcome::kMatch;
  }
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return RegexOutcome::kNoMatch;
  // Match, depth, heap and JIT-stack limits, and anything else the engine
  // could not finish: the caller treats the subject as not decided.
  return RegexOutcome::kLimit;
}
