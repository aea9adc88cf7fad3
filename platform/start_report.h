// The pipe on which a program that a client starts detached (a resident)
// says why it did not start. The detached program's standard streams are
// /dev/null, so without it a start that fails is silent and its starter
// waits out its probes. The starter makes the pipe and hands the write end
// to the program (SpawnDetached's handedFd), naming its number on the
// program's command line; the program adopts it, writes one line when it
// does not start, and closes it without a word once it serves. Every
// other way it ends closes it too.
#pragma once

#include <string>

namespace platform {

// The starter's side. Both ends are close-on-exec here, and the write end
// is never one of the standard descriptors. Not copyable; one thread.
class StartReportPipe {
 public:
  StartReportPipe();  // Valid() is false when no pipe could be made
  ~StartReportPipe();
  StartReportPipe(const StartReportPipe&) = delete;
  StartReportPipe& operator=(const StartReportPipe&) = delete;

  bool Valid() const { return readFd_ >= 0 && writeFd_ >= 0; }
  // The descriptor to hand on (-1 once closed).
  int WriteEnd() const { return writeFd_; }
  // Once the program holds its copy: only the program's copy keeps the
  // pipe open from then on.
  void CloseWriteEnd();

  enum class State {
    kOpen,    // the program has said nothing and still holds the pipe
    kClosed,  // the program closed it without a word (it serves, or it ended)
    kSaid,    // the program said why it did not start: the line is in `said`
  };
  // Waits up to waitMs for the program's word or the pipe's end.
  State Wait(int waitMs, std::string& said);

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::string received_;
};

// The program's side: takes the descriptor its starter handed on (close-on-
// exec from now on, so that no program it starts inherits it). False, and
// nothing adopted, when it is not an open pipe above the standard
// descriptors.
bool AdoptStartReport(int fd);

// Writes the line (a line feed is added) on the adopted pipe and closes it;
// nothing when none is adopted or it was closed already. Any thread.
void ReportStartFailure(const std::string& line);

// Closes the adopted pipe without a word: the program serves. Any thread.
void CloseStartReport();

}  // namespace platform
