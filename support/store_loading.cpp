#include "support/store_loading.h"

#include <atomic>

namespace {
std::atomic<int> g_loading{0};  // loads begun and not ended
}  // namespace

void BeginStoreLoading() { g_loading.fetch_add(1); }
void EndStoreLoading() { g_loading.fetch_sub(1); }
bool StoresLoading() { return g_loading.load() > 0; }
