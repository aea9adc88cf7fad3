// For the lean front door, linked as one static program with
// "-Wl,--wrap=getpwuid_r": the door never reads the password database (with
// no HOME it hands the command to the engine), and the static C library's
// own reader would load the system's NSS modules, built for the C library
// they came with. Bound in its place, this says there is no entry.
#include <pwd.h>

#include <cerrno>

extern "C" int __wrap_getpwuid_r(uid_t, struct passwd*, char*, size_t, struct passwd** result) {
  *result = nullptr;
  return ENOENT;
}
