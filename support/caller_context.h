// Who called the command that this thread runs now. Each thread has its own
// copy, so no lock is needed; a thread that never set it reads an empty
// folder, not a terminal, and not trusted.
#pragma once

#include <string>

namespace platform {
class Socket;
}

struct CallerContext {
  // The caller's working folder (the client sends it with its request).
  static std::string Cwd();
  static void SetCwd(const std::string& folder);
  // Sets the caller's folder for the lines run while it lives and puts the
  // one before back, so a name those lines type is taken from that folder.
  class FolderScope {
   public:
    explicit FolderScope(const std::string& folder);
    ~FolderScope();
    FolderScope(const FolderScope&) = delete;
    FolderScope& operator=(const FolderScope&) = delete;

   private:
    std::string saved_;
  };

  // Whether the caller says its output is a terminal (decides default
  // colour). A hint for presentation only: the caller declares it, so it
  // grants nothing. What a person at a terminal may do asks
  // PersonAtTerminalProven instead.
  static bool IsTty();
  static void SetTty(bool isTerminal);

  // Whether the door that carried the command may run shell lines and engine
  // commands: the local road, mw mcp over standard input/output, and loopback
  // doors that passed the browser checks. Every other door leaves it false.
  static bool IsTrusted();
  static void SetTrusted(bool trusted);

  // The name a version made on this thread carries when the caller is not
  // the person at this machine: the caller's own name (an agent door, a bot,
  // a chat member). Empty: the store's author stands (the one "mw author"
  // sets for the console and the command line).
  static std::string ActingAuthor();
  class ActingAuthorScope {
   public:
    explicit ActingAuthorScope(const std::string& name);
    ~ActingAuthorScope();
    ActingAuthorScope(const ActingAuthorScope&) = delete;
    ActingAuthorScope& operator=(const ActingAuthorScope&) = delete;

   private:
    std::string saved_;
  };

  // Whether this call may approve an emit. Only the version-control panel's
  // approval route sets it, around its own bridge call: the caller name
  // "versioncontrol" alone is not enough. The scope also carries the name
  // the approving page gave (its person), which the approval records as
  // the author of the versions it makes; empty when the page gave none.
  static bool MayApproveEmits();
  static std::string Approver();
  class ApprovalScope {
   public:
    explicit ApprovalScope(std::string approver = std::string());
    ~ApprovalScope();
    ApprovalScope(const ApprovalScope&) = delete;
    ApprovalScope& operator=(const ApprovalScope&) = delete;

   private:
    bool saved_;
    std::string savedApprover_;
  };

  // Whether this call may act for any crew seat ("system" included). Only
  // an in-process actor (the crews' tick engine) sets it, around its own
  // call: no caller name, not even a reserved one, carries it.
  static bool ActsForAnySeat();
  // The one seat whose locks a lock move under the capability may take;
  // empty: any holder's (and empty without the capability). An escalation
  // names the leaf's seat, so a path the leaf checked out and let go long
  // ago stays with whoever holds it now.
  static std::string LocksMovedOnlyFrom();
  class AnySeatScope {
   public:
    explicit AnySeatScope(std::string locksOnlyFrom = std::string());
    ~AnySeatScope();
    AnySeatScope(const AnySeatScope&) = delete;
    AnySeatScope& operator=(const AnySeatScope&) = delete;

   private:
    bool saved_;
    std::string savedLocksFrom_;
  };

  // Whether this call is the operator, the person at this machine. Only the
  // door that proved it sets it, around the one line: a chat line from the
  // person's own page (ChatClient::operatorPage). No caller name carries
  // it, "operator" included; approvals and forcing a gate ask this alone.
  static bool IsOperator();
  class OperatorScope {
   public:
    // `proven`: whether this line is the operator's (false clears it for
    // the scope, so a line never inherits another's proof).
    explicit OperatorScope(bool proven);
    ~OperatorScope();
    OperatorScope(const OperatorScope&) = delete;
    OperatorScope& operator=(const OperatorScope&) = delete;

   private:
    bool saved_;
  };

  // The worker bot this call acts for: the MCP door's command lines run as
  // it instead of "mcp" (an "mw mcp" started in a worker's process tree).
  // Empty when none is set.
  static std::string WorkerBot();
  class WorkerScope {
   public:
    explicit WorkerScope(const std::string& bot);
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

   private:
    std::string saved_;
  };

  // Whether a store this call changes must be the project its folder lies
  // in: the MCP door sets it around its lines, since an agent works in a
  // folder and means that folder's project. A change from a known folder
  // that no enrolled project holds is then refused (fscommands/verb_table),
  // never made in the active store instead. False unless a scope sets it.
  static bool WritesNeedProject();
  class ProjectWritesScope {
   public:
    ProjectWritesScope();
    ~ProjectWritesScope();
    ProjectWritesScope(const ProjectWritesScope&) = delete;
    ProjectWritesScope& operator=(const ProjectWritesScope&) = delete;

   private:
    bool saved_;
  };

  // Whether this process itself found a person's terminal behind the call:
  // the call came on a loopback connection whose other end only the front
  // door of this same program holds, run by this user with a terminal as
  // its standard input (platform/terminal_peer.h). Worked out on the first
  // question of a call (it reads every process's descriptors) and kept for
  // the rest of it; false for a call that came on no connection. Nothing
  // the caller sends decides it, IsTty included.
  static bool PersonAtTerminalProven();

  // Sets folder, terminal hint, trust and the connection the call came on
  // (null: none, so no terminal can be proven) for one call and puts back
  // what was there before on every exit path. The connection must outlive
  // the scope.
  class Scope {
   public:
    Scope(const std::string& folder, bool isTerminal, bool trusted, const platform::Socket* connection = nullptr);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::string savedFolder_;
    bool savedTty_;
    bool savedTrusted_;
    const platform::Socket* savedConnection_;
    signed char savedProof_;
  };
};
