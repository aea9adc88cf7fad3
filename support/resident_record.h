// The resident's record: how a client knows which process is the resident
// of a port for its data root. Every resident writes
// "<data root>/.residents/<port>" before its server takes a connection:
//
//   <pid> <start time>\n
//   listeners <inode> [<inode> ...]\n
//
// the start time in clock ticks since boot, as /proc/<pid>/stat gives it;
// the pid as /proc shows it to the resident (in a pid namespace with a
// /proc of its own, the namespace's pid); the inodes those of the sockets
// it listens on (platform/port_listeners.h), the identity the kernel gives
// them in every namespace. A record of an older resident has the first
// line alone and is read as naming no listeners; lines after the second
// are left to newer readers. It is removed when the resident stops
// cleanly. A record left by a resident that was killed names a process
// that no longer runs with that start time and sockets that no longer
// listen, so it proves nothing. The folder is 0700 and the file 0600,
// written whole (temporary file, then rename); the file, not any process's
// memory, is the truth. No state is kept; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/connection_holder.h"

// "<data root>/.residents/<port>".
std::string ResidentRecordPath(std::uint16_t port);

// What the data root's record for the port names; nothing when there is no
// record or it is not one.
std::optional<platform::NamedHolder> ReadResidentRecord(std::uint16_t port);

// Names this process, listening on the sockets of those inodes, as the
// resident of the port: "" when written, else why not.
std::string WriteResidentRecord(std::uint16_t port, const std::vector<unsigned long long>& listeners);

// Removes the record when it still names this process (a resident started
// on the port since then keeps its own).
void RemoveResidentRecord(std::uint16_t port);

// The record of one resident's life: written when made (Error() says why
// not), removed when it goes.
class ResidentRecord {
 public:
  ResidentRecord(std::uint16_t port, const std::vector<unsigned long long>& listeners)
      : port_(port), error_(WriteResidentRecord(port, listeners)) {}
  ~ResidentRecord() {
    if (error_.empty()) RemoveResidentRecord(port_);
  }
  ResidentRecord(const ResidentRecord&) = delete;
  ResidentRecord& operator=(const ResidentRecord&) = delete;

  const std::string& Error() const { return error_; }

 private:
  std::uint16_t port_;
  std::string error_;
};
