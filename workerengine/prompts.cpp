#include "workerengine/prompts.h"

namespace {

std::string Opening(const RomSource& rom, std::int32_t rank, std::int32_t hemisphere, const std::string& roleLine) {
  const std::string text = rom(static_cast<unsigned>(rank), hemisphere == 0 ? 0u : 1u);
  if (text.empty()) return roleLine;
  return "=== YOUR ROM (loaded on spawn) ===\n" + text + "\n=== END ROM ===\n\n";
}

std::string WorkerRole(std::int32_t hemisphere) {
  return hemisphere == 0
             ? "You are the LEFT-BRAIN (logical) worker of your rank: analytical, systematic, literal.\n\n"
             : "You are the RIGHT-BRAIN (creative) worker of your rank: holistic, lateral, exploratory.\n\n";
}

std::string StepNumbers(const WorkerTask& task) {
  return std::to_string(task.stepIndex + 1) + " of " + std::to_string(task.steps.size());
}

}  // namespace

std::string BuildDecomposePrompt(const WorkerTask& task, const RomSource& rom) {
  return Opening(rom, task.rank, task.hemisphere, WorkerRole(task.hemisphere)) +
         "Assess the TASK below, then DECOMPOSE it into atomic, independently-executable subtasks.\n"
         "- If you can confidently decompose it: reply with ONLY a numbered list of atomic subtasks, one per line, "
         "and nothing else.\n"
         "- If it is unclear or beyond your tier and needs a stronger model: reply with exactly the single word "
         "ESCALATE on its own line.\n"
         "No preamble, no commentary, no closing remarks \u2014 just the list, or ESCALATE.\n\n"
         "TASK:\n" +
         task.text + "\n";
}

std::string BuildExecutePrompt(const WorkerTask& task, const std::string& step, const RomSource& rom) {
  return Opening(rom, task.rank, task.hemisphere, WorkerRole(task.hemisphere)) +
         "You are EXECUTING one subtask of a larger task. Do the work FOR REAL using your\n"
         "Marrowin tools (fs read/write, version control) \u2014 every write is auto-versioned, so\n"
         "make the change directly. Do ONLY this subtask; leave the other steps alone.\n\n"
         "OVERALL TASK:\n" +
         task.text + "\n\n" + "SUBTASK TO PERFORM NOW (step " + StepNumbers(task) + "):\n" + step + "\n\n" +
         "If something about this subtask is genuinely unclear HOW to implement (beyond your\n"
         "tier), reply with exactly the single word ESCALATE on its own line INSTEAD of guessing.\n"
         "Otherwise, when done, reply with a SHORT report (1-3 lines): what you changed and where.\n"
         "No preamble.\n";
}

std::string BuildReviewPrompt(const WorkerTask& task, std::int32_t reviewerRank, std::int32_t reviewerHemisphere,
                              bool secondary, const RomSource& rom) {
  std::string prompt = Opening(rom, reviewerRank, reviewerHemisphere,
                               reviewerHemisphere == 0 ? "You are the LEFT-BRAIN (logical) reviewer of your rank.\n\n"
                                                       : "You are the RIGHT-BRAIN (creative) reviewer of your rank.\n\n");
  if (secondary)
    prompt +=
        "You are the SENIOR (one rank up) giving SECONDARY APPROVAL for this already peer-\n"
        "reviewed step. Default: APPROVE and pass it back down. Reply the single word\n"
        "ESCALATE on its own line ONLY if the result is substandard, or something about the\n"
        "task is genuinely unclear how to implement and needs your tier to continue.\n\n";
  else
    prompt +=
        "You are the OPPOSITE-hemisphere PEER reviewing your peer's RESULT for this step.\n"
        "Grade the RESULT, not the process. If it correctly accomplishes the subtask, reply\n"
        "APPROVE. Otherwise reply REJECT and one line saying what is wrong.\n\n";
  const bool inRange = task.stepIndex >= 0 && static_cast<size_t>(task.stepIndex) < task.steps.size();
  prompt += "OVERALL TASK:\n" + task.text + "\n\n" + "SUBTASK (step " + StepNumbers(task) + "):\n" +
            (inRange ? task.steps[task.stepIndex] : std::string()) + "\n\n" + "WHAT WAS PRODUCED / PRIOR NOTE:\n" +
            task.note + "\n\n";
  prompt += secondary ? "Reply APPROVE, or ESCALATE on its own line. No preamble.\n"
                      : "Reply APPROVE, or REJECT: <reason>. No preamble.\n";
  return prompt;
}

std::string BuildVetPrompt(const WorkerTask& task, std::int32_t vetRank, std::int32_t vetHemisphere,
                           const RomSource& rom) {
  const std::string rank = std::to_string(vetRank);
  return Opening(rom, vetRank, vetHemisphere, "You are a rank-" + rank + " QA reviewer for a final pre-ship vet.\n\n") +
         "PRE-SHIP VET \u2014 a final, formal QA pass on completed work. Confirm the finished task is\n"
         "shippable and stamp your rank's QA approval. Reply: APPROVE rank " +
         rank +
         " \u2014 <one line>. If you see a genuine blocker, say BLOCKER: <what> \u2014 but the vet is a\n"
         "final formality, not a re-review.\n\n"
         "OVERALL TASK (its context holds the full breakdown + step results):\n" +
         task.text + "\n";
}
