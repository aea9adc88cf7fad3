#include "chat/event_audience.h"

#include <cstddef>

namespace {

constexpr unsigned kChat = kThisMachine | kOutsidePeers;

// In the order of Event. An outside peer's rows are the chat alone; what
// only a loopback route would show (a store's root, deletes, orchestration
// state, terminals) is for pages alone.
constexpr EventRow kRows[] = {
    {Event::kChatRecord, "msg", kChat},
    {Event::kSystemRecord, "msg", kThisMachine},
    {Event::kRoster, "roster", kThisMachine},
    {Event::kChannelRoster, "roster", kOutsidePeers},
    {Event::kJoined, "joined", kLocalMembers | kOutsidePeers},
    {Event::kChatError, "error", kLocalMembers | kOutsidePeers},
    {Event::kDirectMessage, "msg", kLocalMembers | kOutsidePeers},
    {Event::kEngineReply, "msg", kLocalMembers},
    {Event::kBootRecord, "msg", kLocalMembers},
    {Event::kBotTick, "msg", kLocalMembers},
    {Event::kTerminalOutput, "msg", kLocalMembers},
    {Event::kHarnessMessage, "msg", kLocalMembers},
    {Event::kDraft, "draft", kLocalMembers},
    {Event::kInterpQueued, "interpq", kLocalMembers},
    {Event::kScanLine, "scan", kLocalMembers},
    {Event::kVcIngest, "vc_ingest", kThisMachine},
    {Event::kFileEdit, "file_edit", kThisMachine},
    {Event::kFileDelete, "file_delete", kPages},
    {Event::kFileRestore, "file_restore", kPages},
    {Event::kWorkerStage, "mrn_stage", kThisMachine},
    {Event::kWorkerDivide, "mrn_divide", kThisMachine},
    {Event::kTaskStep, "task_step", kThisMachine},
    {Event::kOrchChange, "orch", kPages},
    {Event::kTerminalLife, "term", kPages},
    {Event::kWatchedChat, "chat", kPages},
    {Event::kHello, "hello", kPages},
};
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

constexpr bool RowsFollowTheEnum() {
  if (kRowCount != static_cast<std::size_t>(Event::kCount)) return false;
  for (std::size_t i = 0; i < kRowCount; ++i)
    if (static_cast<std::size_t>(kRows[i].event) != i) return false;
  return true;
}
static_assert(RowsFollowTheEnum(), "every event has its row, at its enum value");

// The payload of an encoded frame: past the opcode byte and the length.
std::string_view Payload(const std::string& frame) {
  if (frame.size() < 2) return {};
  std::size_t start = 2;
  const unsigned length = static_cast<unsigned char>(frame[1]) & 0x7f;
  if (length == 126) start = 4;
  if (length == 127) start = 10;
  if (frame.size() < start) return {};
  return std::string_view(frame).substr(start);
}

}  // namespace

const EventRow& EventRowOf(Event event) { return kRows[static_cast<std::size_t>(event)]; }

Recipient RecipientOf(bool loopback, bool eventStream) {
  if (!loopback) return Recipient::kOutsidePeer;
  return eventStream ? Recipient::kPage : Recipient::kLocalMember;
}

std::string_view FrameEventType(const std::string& frame) {
  constexpr std::string_view kStart = "{\"type\":\"";
  std::string_view payload = Payload(frame);
  if (frame.empty() || (static_cast<unsigned char>(frame[0]) & 0x0f) != 1 || !payload.starts_with(kStart)) return {};
  payload.remove_prefix(kStart.size());
  const std::size_t end = payload.find('"');
  return end == std::string_view::npos ? std::string_view() : payload.substr(0, end);
}

bool MayReceive(Recipient recipient, Event event, const std::string& frame) {
  const EventRow& row = EventRowOf(event);
  unsigned audience = row.audience;
  // A frame that is not what its push site named goes nowhere off this
  // machine.
  if (FrameEventType(frame) != row.type) audience &= kThisMachine;
  return (audience & static_cast<unsigned>(recipient)) != 0;
}
