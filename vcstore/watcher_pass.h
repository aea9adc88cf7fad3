// The watcher thread's own ways into the store (watcher_pass.cpp).
#pragma once

class VcStore;

// WatcherPass for the watcher thread: while another thread holds the store
// lock it waits, but gives the pass up as soon as the watcher is asked to
// end, so a thread that stops the watcher while holding the lock (a policy
// change inside a caller's hold) never waits for this thread forever.
void WatcherThreadPass(VcStore& store, bool fullComparison);

// Takes the store lock for the watcher thread: true with the lock held, or
// false without it as soon as the watcher is asked to end while another
// thread holds the lock.
bool HoldStoreUnlessStopped(VcStore& store);
