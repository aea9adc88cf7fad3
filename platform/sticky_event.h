// A process-wide event that stays set once set, and the signal actions that
// set one. The event is an eventfd every waiter polls and none reads, so one
// write wakes all of them, whether they wait before or after it. Events are
// made once and never closed: they live as long as the process.
#pragma once

#include <initializer_list>

namespace platform {

// A new event (close-on-exec), or -1 when the system gives none.
int NewStickyEvent();

// Sets the event; nothing when fd is -1. Async-signal-safe (one write, errno
// kept), so a signal handler may call it.
void SetStickyEvent(int fd);

// Waits at most timeoutMs (-1: without end, 0: a look); true once it is set.
bool WaitForStickyEvent(int fd, int timeoutMs);

// Clears the event.
void ClearStickyEvent(int fd);

// Gives each signal the handler (or SIG_IGN), with an empty mask and
// SA_RESTART, so a system call the signal interrupts goes on.
void SetSignalAction(std::initializer_list<int> signals, void (*handler)(int));

}  // namespace platform
