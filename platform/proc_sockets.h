// Which processes hold a socket, as /proc shows it: each process's
// descriptors are links named "socket:[<inode>]" for its sockets. A
// process is looked at through one descriptor of its /proc folder, which
// stays bound to that process: once it ends, every read below the folder
// fails, so a pid that another process takes over meanwhile is never read
// in its place. Only processes whose folders this account may read are
// seen. No state is kept; any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// An owned descriptor of a /proc/<pid> folder (-1: none); closed when the
// object dies. Move-only.
class ProcFolder {
 public:
  ProcFolder() = default;
  explicit ProcFolder(int fd) : fd_(fd) {}
  ~ProcFolder();
  ProcFolder(ProcFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProcFolder& operator=(ProcFolder&&) = delete;
  ProcFolder(const ProcFolder&) = delete;
  ProcFolder& operator=(const ProcFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The folder of one process; fd() is -1 when it is gone or unreadable.
ProcFolder OpenProcFolder(int pid);

// "socket:[<inode>]", the target of a descriptor link that is the socket.
std::string SocketLinkText(unsigned long long inode);

// The whole of a text file below the folder ("" when it cannot be read).
std::string ReadProcText(const ProcFolder& folder, const char* name);

// The process's command name ("comm") without its line feed; "" when it
// cannot be read.
std::string ProgramName(const ProcFolder& folder);

// The name of one of the process's descriptors that is the socket ("" when
// it holds none, or has ended).
std::string DescriptorOfSocket(const ProcFolder& folder, unsigned long long inode);

// Whether the descriptor of that name is still the socket: still this
// process (the folder is bound to it), still holding the socket.
bool StillHoldsSocket(const ProcFolder& folder, const std::string& descriptor, unsigned long long inode);

// One process that holds a socket: its pid, its folder and the name of one
// descriptor that is the socket.
struct SocketHolder {
  int pid;
  ProcFolder folder;
  std::string descriptor;
};

// Every process whose descriptors include the socket (as far as this
// process may read them). Reads every process's descriptor list.
std::vector<SocketHolder> FindSocketHolders(unsigned long long inode);

}  // namespace platform
