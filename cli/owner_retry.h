// The end of a client road that reached no resident of its port. On a data
// root that has never had a resident the line runs in this process, as it
// always did. On a data root that a resident owns, or owned, it never does:
// that resident serves the enrolled projects, while this process would see
// only the data root's own store and put the line's files there, where the
// resident never looks. The client tries again (its port, and the port the
// data root's lock names while a resident holds it) and, when none of them
// takes the line, says so and runs nothing.
#pragma once

#include <cstdint>
#include <string>

#include "cli/client_io.h"
#include "cli/resident_client.h"

// Whether a resident owns the data root now or did once: its lock file
// (vcstore/data_root_claim.h) is held, or names the port of the resident
// that held it.
bool DataRootHasResident();

// The road's end for `road` (kRunLocally, with why and the first piped line
// that reached no resident): on a data root without a resident the notice
// for why on err ("Marrowin: port P is held by ... — running this command
// locally", "... could not take over port P ...", or none) and `road`
// itself, so the caller runs the line here. On a data root with a resident
// the retry: for about 3 s, 250 ms apart, the port (started once more when
// a resident dropped the line and nothing listens there now) and the
// owner's port get the line (or the pending line and the rest of `in`);
// the first that takes it ends the road as a forward does ("Marrowin: port
// P did not answer — the command goes to the data root's resident on port
// Q" first on err when that is the owner's port). When none does:
// "ERROR: the resident on port P did not answer (<why>); nothing was run
// ..." on err, kFailed and status 1; at once the refusal ("ERROR: port P is
// held by ...") when a port gives a Marrowin answer from what is not the
// data root's resident.
ClientRoadResult EndUnreachedRoad(std::uint16_t port, const ClientRoadResult& road, const std::string& line,
                                  const ResidentLaunch& launch, const CallerInfo& caller, LineIn& in, TextOut& out,
                                  TextOut& err);
