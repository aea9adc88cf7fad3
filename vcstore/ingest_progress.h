// How a load tells its listeners (IngestHook) how far it got. Not once per
// file: the hook's body makes an event for every open page, and a restart of
// 100,000 files spent a good part of its serial phase building events no
// page could show, which also filled the pages' event queue (8,192 frames)
// so that the load's last event, and any other event of the same moment,
// was dropped. A load fires for its first file, then at most once per gap,
// and always for its last file, so a page sees the load begin, move and end.
// One object per load, used on the loading thread only.
#pragma once

#include <cstdint>
#include <string>

// The least time between two progress events of one load (its first and
// last excepted).
inline constexpr std::int64_t kIngestProgressGapMs = 100;

class IngestProgress {
 public:
  // root: the store's disk root; total: the files the load walked.
  IngestProgress(const std::string& root, std::uint64_t total);
  IngestProgress(const IngestProgress&) = delete;
  IngestProgress& operator=(const IngestProgress&) = delete;

  // A file taken in, n its 1-based place among the walked files, bytes its
  // history's bytes and sum the load's running total. Fires when it is the
  // first or the gap ran out; otherwise it is held as the latest. `path`
  // must stay valid until the next call and Finish.
  void Took(const std::string& path, std::uint64_t bytes, std::uint64_t sum, std::uint64_t n);

  // The load's end: fires the latest file taken, at place `total`, unless
  // that event went out already. Nothing when no file was taken.
  void Finish();

 private:
  void Fire();

  const std::string& root_;
  std::uint64_t total_;
  const std::string* path_ = nullptr;  // the latest file taken; null before the first
  std::uint64_t bytes_ = 0, sum_ = 0, n_ = 0;
  bool fired_ = false;      // the latest file taken has fired
  bool begun_ = false;      // some file has fired
  std::int64_t dueMs_ = 0;  // steady clock: when the next file may fire
};
