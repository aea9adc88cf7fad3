#include "vcstore/ingest_progress.h"

#include "support/event_hooks.h"
#include "vcstore/tree_scan.h"

IngestProgress::IngestProgress(const std::string& root, std::uint64_t total) : root_(root), total_(total) {}

void IngestProgress::Took(const std::string& path, std::uint64_t bytes, std::uint64_t sum, std::uint64_t n) {
  path_ = &path;
  bytes_ = bytes;
  sum_ = sum;
  n_ = n;
  fired_ = false;
  if (!begun_ || SteadyClockMs() >= dueMs_) Fire();
}

void IngestProgress::Finish() {
  if (path_ == nullptr) return;
  // The last event says the walk is done, also when the files walked last
  // were refused or unreadable and never taken.
  if (n_ != total_) {
    n_ = total_;
    fired_ = false;
  }
  if (!fired_) Fire();
}

void IngestProgress::Fire() {
  FireIngestHook(root_, *path_, bytes_, sum_, n_, total_);
  fired_ = true;
  begun_ = true;
  // From the end of the call: a slow listener does not make the next event
  // due at once.
  dueMs_ = SteadyClockMs() + kIngestProgressGapMs;
}
