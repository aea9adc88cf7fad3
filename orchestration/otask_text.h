// The text work of the otask verbs: reading their arguments and rendering a
// task's steps. Pure functions; no lock.
#pragma once

#include <string>
#include <vector>

#include "orchestration/otask.h"

// The pieces between "|" bars, each trimmed; empty pieces are dropped.
std::vector<std::string> SplitPipeList(const std::string& text);

// Sentences: a piece ends after ".", "!" or "?" that ends the text or is
// followed by a blank or TAB; pieces are trimmed and empty ones dropped.
// "v1.2" or "..." inside a sentence does not split it.
std::vector<std::string> SplitSentences(const std::string& text);

// One LF-ended line per step: "N. ", "[Fk] " for a step of flow k, the
// text, and " [status]" unless the status is "pending". "" without steps.
std::string RenderOtaskSteps(const Otask& task);

// The title between double quotes, as the replies and posts show it.
std::string QuotedTitle(const Otask& task);

// Items separated by blanks, TABs or line breaks; no empty items.
std::vector<std::string> SplitItems(const std::string& text);
