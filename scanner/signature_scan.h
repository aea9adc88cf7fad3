// The signature scan: a folder tree walked in byte order, every regular
// file hashed (SHA-256) and looked up in `SignatureDb`, narrated as chat
// lines ("sys" records from "scanner" in "general"), as scan events to every
// chat client (label "defender") and as direct messages to the overseer.
//
// The walk: a folder's files and other entries in byte order of their
// names, then its subfolders, each in byte order and depth first. Only
// regular files are hashed, opened without following a link and without
// waiting (a FIFO never blocks the scan); symbolic links, FIFOs, sockets and
// devices count as "unreadable/skipped", as do files that cannot be read;
// links to folders and mount points are never entered and count nothing,
// nor are /proc, /sys, /dev and /run: a root that is or lies under one of
// them ends the scan at once with an "ERROR: …" summary.
// Files are hashed on several threads; everything is reported in walk
// order, and the file cap counts hashed files in that order exactly. A
// control byte in a path shown (a line break in a name) reads "\xNN", so no
// name can pass for a line of the report.
#pragma once

#include <chrono>
#include <string>

#include "scanner/digest_set.h"
#include "scanner/scanner_settings.h"

inline constexpr int kSignatureScanFileCap = 500000;
inline constexpr int kSignatureScanProgressStep = 500;

// The 64-character lower-case digest of a regular file's bytes, read in
// 64 KiB pieces. False when it is no regular file (a link as the last
// component included), cannot be opened or a read fails part-way.
bool Sha256File(const std::string& path, std::string& digest);

// What bounds one scan; the thread uses the constants above and one hashing
// thread per processor (at most eight).
struct SignatureScanLimits {
  int fileCap = kSignatureScanFileCap;
  int hashThreads = 0;  // 0: one per processor, at most eight
  // The walk stops at the first entry reported after this much time, and
  // the summary says what it covered; a file being hashed is finished.
  std::chrono::milliseconds timeBudget = std::chrono::seconds(kDefaultSigScanSeconds);
};

// One scan of the tree at root, with an overseer ("" for none): start
// lines, the walk with its match and progress reports, the summary, the
// overseer's match report, and the report file. Does not touch ScanBusy.
void RunSignatureScan(const std::string& root, const std::string& overseer, const SignatureScanLimits& limits);

// The scan thread's body: RunSignatureScan with the standard limits (the
// time budget from the settings), then
// ScanBusy cleared (on every way out).
void SignatureScanThread(const std::string& root, const std::string& overseer);
