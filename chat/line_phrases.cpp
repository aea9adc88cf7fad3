#include "chat/line_phrases.h"

#include "chat/boot_injection.h"
#include "chat/callsigns.h"
#include "memory/memory_management.h"

namespace {

// The WebSocket chat takes a duty word only as the whole line; the say
// router finds it anywhere (bots wrap it in sentences).
bool SaysDutyWord(const LineSpeaker& speaker, const std::string& text, const std::string& trimmed,
                  const char* word) {
  return speaker.client ? trimmed == word : text.find(word) != std::string::npos;
}

bool DutyCallsign(const LineSpeaker& speaker, const std::string& text, const std::string& trimmed) {
  if (!SaysDutyWord(speaker, text, trimmed, "REPORTING_FOR_DUTY")) return false;
  if (speaker.client)
    AssignClientCallsign(*speaker.client, speaker.channel);
  else
    AssignBotCallsign(speaker.name, speaker.channel);
  return true;
}

bool FirmwareBoot(const LineSpeaker& speaker, const std::string& text, const std::string& trimmed) {
  if (!SaysDutyWord(speaker, text, trimmed, "ERR_NO_CFG") && !SaysDutyWord(speaker, text, trimmed, "ERR_NO_INIT"))
    return false;
  if (speaker.client)
    InjectBootSequenceToClient(*speaker.client, speaker.channel);
  else
    InjectBootSequenceToBot(speaker.name, speaker.channel);
  return true;
}

bool MemoryEnrolment(const LineSpeaker& speaker, const std::string&, const std::string& trimmed) {
  if (!IsMemMgmtEnrolPhrase(trimmed)) return false;
  EnrollMemoryManagement(speaker.name);
  return true;
}

bool MemoryAnswer(const LineSpeaker& speaker, const std::string&, const std::string& trimmed) {
  return HandleMemMgmtReply(speaker.name, trimmed);
}

constexpr LinePhrase kPhrases[] = {
    {"duty callsign", "REPORTING_FOR_DUTY", LinePhrase::Slot::kDutyWord, false, DutyCallsign},
    {"firmware boot", "ERR_NO_CFG", LinePhrase::Slot::kDutyWord, false, FirmwareBoot},
    {"memory enrolment", "enroll memory_management", LinePhrase::Slot::kMemory, true, MemoryEnrolment},
    {"memory answer", "context: 90%", LinePhrase::Slot::kMemory, true, MemoryAnswer},
};

}  // namespace

std::span<const LinePhrase> LinePhrases() { return kPhrases; }

bool RunLinePhrases(const LineSpeaker& speaker, const std::string& text, const std::string& trimmed) {
  if (speaker.outside) return false;
  bool taken[2] = {false, false};
  bool consumed = false;
  for (const LinePhrase& phrase : kPhrases) {
    bool& slotTaken = taken[static_cast<int>(phrase.slot)];
    if (slotTaken || !phrase.run(speaker, text, trimmed)) continue;
    slotTaken = true;
    consumed = consumed || phrase.consumes;
  }
  return consumed;
}
