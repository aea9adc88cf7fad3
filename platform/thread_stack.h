// The calling thread's own stack: its pages below the frame where a
// long-lived thread waits go back to the system.
//
// A thread keeps every page of stack it has ever touched. One that spends
// its life in a loop near the top of its stack (a connection's reader)
// touched deeper pages only while it handled something: they hold nothing
// it needs while it waits, yet they count as the process's memory for as
// long as the thread lives.
#pragma once

namespace platform {

// Gives back the whole pages of the calling thread's stack below this
// call's own frame (the caller's frame and everything above it stay); the next use of one reads zeros, as a fresh page would. Nothing on
// the process's first thread, whose stack the kernel grows by itself.
// Call it from the frame that waits, with nothing below it in use.
void ReleaseStackBelowCaller();

}  // namespace platform
