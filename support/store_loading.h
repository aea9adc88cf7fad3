// Whether this process is still filling its stores from disk (the stores a
// resident restores at its start). The health answer says so while it
// lasts; lines that need a store wait for it elsewhere (startup_enrolment.h).
#pragma once

// Marks the start and the end of a load; they nest (a count).
void BeginStoreLoading();
void EndStoreLoading();
bool StoresLoading();
