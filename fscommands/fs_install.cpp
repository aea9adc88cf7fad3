#include "fscommands/fs_install.h"

#include "fscommands/enrolment.h"
#include "fscommands/file_families.h"
#include "fscommands/file_watch.h"
#include "fscommands/fsraw_verbs.h"
#include "fscommands/grep_command.h"
#include "fscommands/node_families.h"
#include "interpreter/family_table.h"

void InstallFileFamilies() {
  InstallFamilyHandler(VerbFamily::Fs, FsVerbs);
  InstallFamilyHandler(VerbFamily::Fsvctl, FsvctlVerbs);
  InstallFamilyHandler(VerbFamily::Fsmk, FsmkVerbs);
  InstallFamilyHandler(VerbFamily::Fslock, FslockVerbs);
  InstallFamilyHandler(VerbFamily::Fsstat, FsstatVerbs);
  InstallFamilyHandler(VerbFamily::Dir, ListDirectory);
  InstallFamilyHandler(VerbFamily::Enroll, EnrollWords);
  InstallFamilyHandler(VerbFamily::Watch, RunWatchVerb);
  InstallFamilyHandler(VerbFamily::Unwatch, RunUnwatchVerb);
  InstallFamilyHandler(VerbFamily::Watches, RunWatchesVerb);
  InstallFamilyHandler(VerbFamily::Fsraw, FsrawVerbs);
  InstallFamilyHandler(VerbFamily::Grep, RunGrepVerb);
}
