// Names that arrive from outside (clients, bots, query parameters) made
// safe, the end of a chat line trimmed, and the optional chat password.
// Pure text work except the password, which reads the environment and two
// files on every call; nothing takes a lock.
#pragma once

#include <string>

// The channel name reserved for the direct-message log: no door takes it
// and no channel bears it (SanitizeChannelName never yields it).
inline constexpr const char* kDmChannel = "_dm";

// ASCII-lower-cased, only a-z 0-9 "-" "_" kept, at most 40 bytes; "general"
// when nothing is left or the result is the reserved "_dm".
std::string SanitizeChannelName(const std::string& text);

// Control bytes, double quote and backslash dropped, ill-formed UTF-8 made
// U+FFFD, cut to 32 bytes on a character boundary, blanks trimmed from both
// ends; "anon" when nothing is left.
std::string SanitizeBotName(const std::string& text);

// Removes CR, LF, blank and TAB from the end of the text (the start stays).
void TrimLineEnd(std::string& text);

// $ProgramData/Marrowin/config/chat.pw when ProgramData is set and not
// empty, else <workspace>/.Marrowin/config/chat.pw.
std::string ChatPasswordPath();

// The first meaningful line (trimmed, not "#") of ChatPasswordPath(), else
// of the workspace's chat.pw; "" when neither yields one. A file that its
// group or others may read is passed over as unset (one "chat: " line on
// standard error says so, once per file), so a leaked password never opens
// the chat to outside peers. The password is never logged.
std::string ReadChatPassword();
