// For the lean front door, linked as one static program with
// "-Wl,--wrap=getpwuid_r": the static C library's own reader would load the
// system's NSS modules, built for the C library they came with. Bound in its
// place, this reads the local account file alone (fgetpwent_r parses it
// without any module): enough to name an account in a message. The door
// never needs the home folder from it (with no HOME it hands the command to
// the engine), and an account only another source knows has no entry here.
#include <pwd.h>
#include <stdio.h>

#include <cerrno>

extern "C" int __wrap_getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                                 struct passwd** result) {
  *result = nullptr;
  FILE* file = fopen("/etc/passwd", "re");
  if (file == nullptr) return ENOENT;
  struct passwd* read = nullptr;
  int error = 0;
  while ((error = fgetpwent_r(file, entry, buffer, size, &read)) == 0) {
    if (read->pw_uid == uid) {
      *result = read;
      break;
    }
  }
  fclose(file);
  return *result != nullptr || error == ENOENT ? 0 : error;
}
