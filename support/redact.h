// The one redaction of secrets in text that is kept or shown: chat records
// and logs, direct messages and inboxes, turn logs, the action log behind
// /debug/stream, /console/tail and dialog memos all pass through it.
#pragma once

#include <string>

// The text with every secret value replaced by "***":
// - the user info of a URL ("https://user:pw@host" -> "https://***@host");
// - the value of name=value where the name ends in key, token, secret, pass,
//   passwd or password in any letter case ("token=", "api_key=",
//   "password=", "--api-key="), up to a blank, quote, "&", ";", ",", "|",
//   "<", ">", brackets or a backslash;
// - the word after an option whose name ends so ("--token abc").
// Everything else stays byte for byte; text without secrets comes back
// unchanged.
std::string RedactSecrets(const std::string& text);

// A URL shown whole (a feed's address in a reply or a chat line), where any
// query value may be a key: the user info, every query value, a query item
// without "=" and a fragment each become "***"; the scheme, host, port and
// path stay.
std::string RedactUrlSecrets(const std::string& url);
