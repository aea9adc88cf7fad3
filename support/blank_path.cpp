// IsBlankPath (support/paths.h) lives apart from the rest of paths.cpp: it
// asks ICU (support/unicode_text.h), and the front door, which links
// paths.cpp but never asks whether a path is blank, carries no ICU.
#include "support/paths.h"
#include "support/unicode_text.h"

bool IsBlankPath(const std::string& path) { return IsBlankText(path); }
