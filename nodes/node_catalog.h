// Node specs: XML files installed beside the executable, one per node kind,
// whose root <node type="KIND" label="..."> holds one <field key label type
// default required/> per setting. They are read afresh on every request and
// turned into a listing or into the skeleton of a node file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nodes/xml_reader.h"

// "<exe folder>/src/specs/nodes" when that folder holds at least one "*.xml"
// entry, else "<exe folder>/specs/nodes".
std::string NodeSpecDir(const std::string& exeFolder);

struct NodeSpec {
  std::string file;  // the file name, without folder
  std::string text;  // the file's bytes as read
  std::unique_ptr<XmlElement, void (*)(XmlElement*)> root{nullptr, FreeXml};
};

// The node spec files of the folder in byte order of their names: regular
// "*.xml" files up to the node file size cap whose root element is named
// "node". Unreadable, oversized and malformed files are passed over
// silently.
std::vector<NodeSpec> ReadNodeSpecs(const std::string& folder);

// {"type","label","file","fields":[{"key","label","type","default",
// "required"}]}; a field without "type" is a "string", "required" is true
// only for the exact value "true".
std::string NodeSpecJson(const NodeSpec& spec);

// A node file skeleton for the node spec: an <instance> line of the type, one
// <set key value/> line per field with its default (required ones marked by
// a comment), and the closing text. Type, keys and defaults are written with
// XML's five special characters escaped, so the loader reads back what the
// spec says.
std::string NodeTemplateXml(const NodeSpec& spec, const std::string& type);
