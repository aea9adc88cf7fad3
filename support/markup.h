// Free text carried inside CDATA sections (memory command lines, task and
// crew files) and the plain element reader of XML-like files. Pure byte
// operations.
#pragma once

#include <string>

// The text trimmed (see Trim); when it then is one "<![CDATA[" ... "]]>"
// section, what lies between the markers, not trimmed again.
std::string StripCdata(const std::string& text);

// "<![CDATA[" + the text + "]]>", with every "]]>" of the text written as
// "]] >" so that the section cannot end early; StripCdata of the result
// gives back the text with that one change.
std::string WrapInCdata(std::string text);

// The content of the first "<tag>" element up to the first "</tag>" after
// it, or, when the element starts with "<![CDATA[", up to the first "]]>".
// Not trimmed; no attributes, no nesting; empty when the opening or the end
// is missing (indistinguishable from an empty element).
std::string ExtractElementText(const std::string& text, const std::string& tag);
