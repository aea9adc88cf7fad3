// A descriptor table of the calling thread's own.
//
// Every thread of a process opens and closes through one descriptor table,
// and each open and close takes that table's lock: threads that open many
// small files at once spend more time waiting for the lock than reading.
// A thread that works on files alone for a while and then ends can take a
// table of its own instead.
#pragma once

namespace platform {

// Gives the calling thread a descriptor table of its own holding only
// standard input, output and error: what it opens afterwards no other
// thread sees, and it holds none of the descriptors the other threads have
// open (closing one of those elsewhere closes it, as if this thread did
// not exist). Only for a thread started for such work and ended after it,
// that neither takes a descriptor from another thread nor hands one on:
// whatever it leaves open is closed when it ends. The process's signals
// are blocked on the thread first: their handlers write to descriptors of
// the shared table, and the kernel may hand a signal to any thread that
// does not block it. False where the system cannot do it; the thread then
// keeps the shared table, which is correct too, only slower.
bool TakeOwnDescriptorTable();

}  // namespace platform
