// Whether this process is still filling its stores from disk (the stores a
// resident restores at its start). The health answer says so while it
// lasts; lines that need a store wait for it elsewhere (startup_enrolment.h).
#pragma once

// Set and cleared only by the start-up enrolment's latch, under its mutex
// (fscommands/startup_enrolment.cpp): the one place the state is kept, the
// latch waits on it; read by anyone.
void SetStoresLoading(bool loading);
bool StoresLoading();
