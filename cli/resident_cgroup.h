// The resident's own cgroup (platform/own_cgroup.h), recorded under its data
// root: "<data root>/.resident-cgroups/Marrowin-<pid>-<start>". The next
// start on the data root ends a cgroup whose resident and guard both died.
#pragma once

// For the resident at its start, before its guard and its first program:
// ends what dead residents left, then moves the resident into a cgroup of
// its own. Where the machine lets it make none, nothing is made and its
// programs are ended by their markers and the subreaper alone.
void EnterResidentCgroup();
