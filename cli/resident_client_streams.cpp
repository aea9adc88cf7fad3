// The client road's calls over C++ streams, for the engine and the tests:
// each hands its streams to the form that takes the road's input and output
// (resident_client.cpp), which the lean front door calls with its
// descriptors.
#include "cli/client_streams.h"
#include "cli/resident_client.h"

ResidentStart EnsureResident(std::uint16_t port, const ResidentLaunch& launch, std::ostream& err) {
  StreamTextOut errText(err);
  return EnsureResident(port, launch, errText);
}

ForwardResult ForwardCommandLine(std::uint16_t port, const std::string& line, const CallerInfo& caller,
                                 std::istream& in, std::ostream& out, std::ostream& err, KeptProbe* kept) {
  StreamLineIn lines(in);
  StreamTextOut outText(out), errText(err);
  return ForwardCommandLine(port, line, caller, lines, outText, errText, kept);
}

void TellPortHeld(std::uint16_t port, ProbeResult probe, std::ostream& err) {
  StreamTextOut errText(err);
  TellPortHeld(port, probe, errText);
}

ClientRoadResult ForwardToResident(std::uint16_t port, const std::string& line, const CallerInfo& caller,
                                   std::istream& in, std::ostream& out, std::ostream& err, KeptProbe* kept) {
  StreamLineIn lines(in);
  StreamTextOut outText(out), errText(err);
  return ForwardToResident(port, line, caller, lines, outText, errText, kept);
}
