#include "fscommands/fs_install.h"

#include "fscommands/file_families.h"
#include "fscommands/node_families.h"
#include "interpreter/family_table.h"

void InstallFileFamilies() {
  InstallFamilyHandler(VerbFamily::Fs, FsVerbs);
  InstallFamilyHandler(VerbFamily::Fsvctl, FsvctlVerbs);
  InstallFamilyHandler(VerbFamily::Fsmk, FsmkVerbs);
  InstallFamilyHandler(VerbFamily::Fslock, FslockVerbs);
  InstallFamilyHandler(VerbFamily::Fsstat, FsstatVerbs);
  InstallFamilyHandler(VerbFamily::Dir, ListDirectory);
}
