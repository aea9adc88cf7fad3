// Who receives each event the resident pushes over a WebSocket: the one
// table of them and the one decision every push takes (ChatClient::Push).
//
// There are three kinds of recipient, fixed when a connection is made:
//   - a page of this machine: the event stream (/ui/events), loopback only;
//   - a local member: a chat connection from this machine and this account;
//   - an outside peer: a chat connection from elsewhere, joined with the
//     chat password.
// An outside peer receives the chat and nothing else: the records and the
// members of the channel it joined (a channel broadcast reaches only the
// channel's members), the answers to its own frames (joined, error) and
// the direct messages addressed to it or echoed to it. Everything that
// shows this machine (its files, tasks, scans, commands, terminals) stays
// on this machine.
//
// Every push names its event by a constant below; the row of that event
// says who may receive it. A frame whose JSON "type" is not its row's is
// treated as for this machine only, so a push site that names the wrong
// row can narrow an audience but never widen it to outside peers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ChatClient;

// Recipient kinds, as bits of an audience.
inline constexpr unsigned kPages = 1;
inline constexpr unsigned kLocalMembers = 2;
inline constexpr unsigned kOutsidePeers = 4;
inline constexpr unsigned kThisMachine = kPages | kLocalMembers;

enum class Recipient : unsigned { kPage = kPages, kLocalMember = kLocalMembers, kOutsidePeer = kOutsidePeers };

// Every event the resident pushes; rows in event_audience.cpp in this
// order. A new event is a new constant and a new row (a static_assert
// holds them together).
enum class Event : std::uint8_t {
  kChatRecord,      // "msg": a record of a channel, to its members
  kSystemRecord,    // "msg" (kind "sys"): the system's notice in a channel (a scan, a spawn, a task's note)
  kRoster,          // "roster": every name this machine knows, sent with a channel's news
  kChannelRoster,   // "roster": the channel's own members, what an outside peer sees of it
  kJoined,          // "joined": the answer to the client's own join
  kChatError,       // "error": the answer to the client's own frame
  kDirectMessage,   // "msg" (kind "dm"): to its addressee, echoed to its sender
  kEngineReply,     // "msg" (kind "interp"): the engine's answer to a member's line
  kBootRecord,      // "msg" (kind "boot"): the firmware texts for a bot
  kBotTick,         // "msg" (kind "dm"): the heartbeat of a callsign
  kTerminalOutput,  // "msg" (kind "term"): a shared terminal's output for a bot
  kHarnessMessage,  // "msg" (kind "dm"): the harness's note to a task's seat
  kDraft,           // "draft": a bot's draft for a channel
  kInterpQueued,    // "interpq": a command a member queued for the engine
  kScanLine,        // "scan": a line of a running scan
  kVcIngest,        // "vc_ingest": a store took in a file
  kFileEdit,        // "file_edit": a file got a new version
  kFileDelete,      // "file_delete"
  kFileRestore,     // "file_restore"
  kWorkerStage,     // "mrn_stage": a worker-engine task moved a stage
  kWorkerDivide,    // "mrn_divide": a worker-engine task's plan changed
  kTaskStep,        // "task_step"
  kOrchChange,      // "orch": a crew, meistro, task line changed
  kTerminalLife,    // "term": a terminal session opened or ended
  kWatchedChat,     // "chat": a channel's record, for pages that follow all channels
  kHello,           // "hello": the event stream's first frame
  kCount
};

struct EventRow {
  Event event;
  const char* type;   // the frame's JSON "type"
  unsigned audience;  // kPages | kLocalMembers | kOutsidePeers
};

const EventRow& EventRowOf(Event event);

// The recipient kind of a connection: a loopback event stream is a page, a
// loopback chat connection a local member, anything else an outside peer.
Recipient RecipientOf(bool loopback, bool eventStream);

// Whether a recipient of that kind may receive the frame (the encoded
// WebSocket frame) pushed as that event.
bool MayReceive(Recipient recipient, Event event, const std::string& frame);

// The JSON "type" of an encoded text frame whose payload begins
// {"type":"..."; empty for any other frame.
std::string_view FrameEventType(const std::string& frame);
