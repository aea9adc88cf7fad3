// mw collab: a small terminal client for a line-oriented TCP chat served by
// a bridge process outside this program. It connects, sends one
// "HELLO <user> <password>" line, then sends every typed line as a chat line
// and prints every line the bridge pushes ("kind<TAB>text"; "debug" lines
// as "< text >"), until ".quit", the end of input or the bridge's close.
//
// Threads: the main thread (prompts, input, sends) and one receiver
// (receives, prints). Every write to standard output, from the start of a
// line to its flush, happens under one lock; prompts and errors go to
// standard error without it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// argv[1] is "collab"; argv[2..5] are host, port, user and password, each
// asked for when absent or empty. The exit code: 1 when setting up fails
// (the reason on standard error), 0 after a conversation.
int CollabClientMain(int argc, char** argv);

// Splits the received bytes into lines and prints each through the sink:
// the part after the first TAB ("< part >" for kind "debug"), else the
// whole line; CR and LF at the end go, empty lines are dropped, and what is
// printed is made safe for a terminal. Bytes without a line feed stay in
// the buffer for the next call, up to kCollabLineLimit: beyond it the line
// is printed whole (kind and all) in pieces of at most that many bytes, cut
// on character boundaries, so the buffer stays bounded.
inline constexpr std::size_t kCollabLineLimit = 65536;
void CollabPrintLines(std::string& buffer, const std::function<void(const std::string&)>& print);
