// The check of a tool call's arguments against the tool's input schema, as
// far as the schemas of our tools go: the "required" names and the JSON
// type of each property. What fails is the call's -32602 error; values of
// the right type that a command line cannot carry are the tool table's
// business (ToolArgumentRefusal). Pure; any thread.
#pragma once

#include <string>

#include "support/json_value.h"

// Why the arguments (an object, or nullptr for none) do not fit the schema
// (a JSON object text with "properties" and "required"), naming the
// argument; "" when they fit. Members the schema does not name are left
// alone. The schema is a text of the tool tables, alive as long as the
// process: it is parsed once, on its first call, and kept by its address.
std::string ToolArgumentsMismatch(const char* inputSchema, const JsonValue* arguments);
