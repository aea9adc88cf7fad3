// What a scan request names: the overseer bot, the folder a signature scan
// walks and the network an nmap scan looks at. Text work, apart from the
// disk test of the overseer's home and the interface query.
#pragma once

#include <string>
#include <vector>

#include "platform/interfaces.h"

// The "bot" parameter as the overseer, or "" for none: a valid bot name
// (IsValidBotName) whose home folder exists; anything else is no overseer,
// never a refusal. The name comes back unchanged (case included).
std::string ScanOverseer(const std::string& botParameter);

// The folder a signature scan walks: trailing CR, LF, blanks and TABs
// dropped; empty gives the workspace root as it is; a path is absolute only
// when it starts with "/", otherwise it is joined to the workspace root;
// then "." and ".." and runs of "/" are resolved as text (no link is
// followed) and a trailing "/" is dropped (the root "/" stays).
std::string ResolveWorkspacePath(const std::string& path);

// The /24 ("a.b.c.0/24") of the first address, in the list's order, of an
// interface that is up and not the loopback interface, that is neither
// 0.0.0.0 nor in 127.0.0.0/8; "" when there is none.
std::string LocalSubnetOf(const std::vector<platform::InterfaceAddress>& addresses);
// LocalSubnetOf the machine's interfaces.
std::string LocalSubnet();

// The nmap target setting as written when it is canonical: "a.b.c.d" or
// "a.b.c.d/n" (octets 0-255 and n 0-32 in decimal without a leading zero:
// resolvers read "010" as octal, so such a line would be shown as one host
// and scanned as another), or the IPv6 loopback "::1"; "" for anything else.
// The one check of the setting: the scan route reads it afresh each time.
std::string ParseNmapTarget(const std::string& text);

// True when a target ParseNmapTarget accepted names one host: "::1", or an
// IPv4 address other than 0.0.0.0, bare or with "/32". A range is never
// scanned from a setting: a wrong line must not point nmap at a network or
// the world.
bool IsOneHostTarget(const std::string& target);
