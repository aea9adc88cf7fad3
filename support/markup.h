// Free text carried inside CDATA sections (memory command lines, task and
// crew files) and the plain element reader of XML-like files. Pure byte
// operations.
#pragma once

#include <string>

// The text trimmed (see Trim); when it then is one "<![CDATA[" ... "]]>"
// section, or several written next to each other, what lies between the
// markers (the sections joined), not trimmed again.
std::string StripCdata(const std::string& text);

// The text as CDATA: "<![CDATA[" + the text + "]]>", where every "]]>" of
// the text ends one section after "]]" and opens the next before ">"
// ("]]]]><![CDATA[>"), so the readers here give back the text byte for byte.
std::string WrapInCdata(const std::string& text);

// The content of the first "<tag>" element up to the first "</tag>" after
// it, or, when the element starts with "<![CDATA[", the content of that
// section and of the sections that directly follow it, joined. Not trimmed;
// no attributes, no nesting; empty when the opening or the end is missing
// (indistinguishable from an empty element).
std::string ExtractElementText(const std::string& text, const std::string& tag);
