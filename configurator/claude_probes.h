// The probes the doctor, status and views share: is the resident of the
// port ours, is a program on PATH, which command does Claude Code's
// registration start. Each probe asks afresh; none keeps state.
#pragma once

#include <cstdint>
#include <string>

struct ResidentHealth {
  bool answers = false;  // something accepted the connection
  bool isOurs = false;   // its /health says "app":"Marrowin"
  std::string version;   // its "version", when ours
};

// The port the front door asks a resident on when none is given.
inline constexpr std::uint16_t kFrontDoorDefaultPort = 9999;

// GET /health on 127.0.0.1:port with 800 ms time-outs.
ResidentHealth ProbeResidentHealth(std::uint16_t port);

// The port whose resident the doctor and status report on and the setup
// registers: the one this process serves (the resident the command was
// asked through), else the one its command line named, else the default
// port of the front door.
std::uint16_t ResidentPortToProbe();

// The version line ("Marrowin <version>") a program prints for "--version",
// when it is this product's front door: it answers within a few seconds and
// exits with status 0 (one that prints the line, then hangs or crashes,
// could not serve a session); "" otherwise. The program is run by argv,
// never through a shell.
std::string ProgramVersionLine(const std::string& program);

// Whether name is an executable on PATH (searched in-process, no shell).
bool LocateExecutable(const std::string& name);

// python3, else python.
bool DetectPython();

// The memory context that carries the product's field guide.
std::string FieldGuideContextName();
