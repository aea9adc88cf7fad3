#include "worklanes/harness_plan.h"

#include "support/text.h"

namespace {

// "1. x" and "2) x" lose their numbering; "12abc" and "3." alone keep it.
std::string WithoutNumbering(const std::string& piece) {
  std::size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
  if (digits == 0 || digits == piece.size()) return piece;
  if (piece[digits] != '.' && piece[digits] != ')') return piece;
  return Trim(piece.substr(digits + 1));
}

}  // namespace

void ParsePlanStep(const std::string& rawPiece, std::vector<HarnessStep>& steps) {
  const std::string piece = WithoutNumbering(Trim(rawPiece));
  if (piece.empty()) return;
  HarnessStep step;
  const std::size_t first = piece.find("::");
  if (first == std::string::npos) {
    step.title = piece;
  } else {
    step.title = Trim(piece.substr(0, first));
    const std::string rest = piece.substr(first + 2);
    const std::size_t second = rest.find("::");
    if (second == std::string::npos) {
      step.desc = Trim(rest);
    } else {
      step.desc = Trim(rest.substr(0, second));
      step.keywords = Trim(rest.substr(second + 2));
    }
  }
  if (!step.title.empty()) steps.push_back(std::move(step));
}

std::vector<HarnessStep> ParsePlanSteps(const std::string& plan) {
  std::vector<HarnessStep> steps;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = plan.find_first_of("|\n", start);
    ParsePlanStep(plan.substr(start, end == std::string::npos ? std::string::npos : end - start), steps);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return steps;
}
