#include "support/store_loading.h"

#include <atomic>

namespace {
std::atomic<bool> g_loading{false};  // owned by the start-up latch (see the header)
}  // namespace

void SetStoresLoading(bool loading) { g_loading.store(loading); }
bool StoresLoading() { return g_loading.load(); }
