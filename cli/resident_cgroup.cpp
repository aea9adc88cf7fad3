#include "cli/resident_cgroup.h"

#include "platform/own_cgroup.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"

void EnterResidentCgroup() {
  // The data root is made as its claim makes it (0700); the records'
  // folder inside it by the platform layer.
  MakeDirectories(DataRoot());
  (void)platform::EnterOwnCgroup(JoinPath(DataRoot(), ".resident-cgroups"));
}
