// Adapters and their spec files. An adapter is a shared object that the
// adapter chat bridge loads to drive one kind of AI agent; the adapters on
// offer are described by "*.xml" files in <mw's folder>/src/com_factory/specs,
// and each adapter's library lies one folder up, beside the bridge. An
// adapter counts as built when its spec and its library both exist.
//
// Spec files are read with a small attribute reader, not an XML parser:
// the first "<adapter" tag and every "<field" tag, double-quoted
// attributes only. Files are visited in byte order of their names. Nothing
// is cached and no lock is taken: every call reads the folder again.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bots/bot_answer.h"

// ExeDirectory() + "/src/com_factory"; where the bridge and libraries lie.
std::string ComFactoryDir();
// ComFactoryDir() + "/specs".
std::string AdapterSpecsDir();

// "&quot;", "&amp;", "&lt;", "&gt;" decoded in one pass; every other "&"
// sequence stays as written.
std::string DecodeXmlEntities(const std::string& text);

// The decoded value of name="..." in one tag's text, found where the tag
// begins or after a blank, tab, CR or LF; empty when absent or unclosed.
std::string ReadXmlAttribute(const std::string& tag, const std::string& name);

// The library file name of an adapter class: "Adapter" cut from the end of
// a longer name, lower-cased with "_" before an upper-case letter that
// follows a lower-case one, then "_adapter.so" (ClaudeCodeAdapter ->
// claude_code_adapter.so).
std::string AdapterDllName(const std::string& className);

// The library file name of the adapter type (the adapter spec's "dll" attribute
// when set, else AdapterDllName of the adapter spec file's stem), or empty when no
// spec names the type or its library is not a file in ComFactoryDir().
std::string ResolveAdapterDll(const std::string& type);

// The "program" attribute of the first adapter file of the type: the
// outside program (a name looked up on PATH, or a path) its adapter runs
// for every prompt; "" when that file names none or no file has the type.
std::string AdapterProgram(const std::string& type);

struct AdapterField {
  std::string key, label, type, defaultValue;
  bool required = false;
  bool hasOptions = false;
  std::vector<std::string> options;
};

struct AdapterSpec {
  std::string fileName;  // of the adapter spec file
  std::string type, dll, label, description;
  std::string program;  // the outside program the adapter runs per prompt ("" when none)
  std::vector<AdapterField> fields;
};

// Every spec file with an adapter type, in name order.
std::vector<AdapterSpec> ListAdapterSpecs();

// {"ok":true,"adapters":[{"type","label","description"}...]}
std::string AdaptersListJson();

// The answer of /adapters/schema: status and JSON body.
BotAnswer AdaptersSchemaAnswer(const std::string& type);

// Stages a seat of the adapter: parses the settings body ("k=v|k=v"),
// checks the seat name (the body's "name", else queryName, else the type),
// creates its home and writes its adapter.cfg (0600). `reserved` refuses
// names no seat may take. Secret values are never echoed.
BotAnswer DockAdapter(const std::string& type, const std::string& queryName, const std::string& body,
                          bool (*reserved)(const std::string&));
