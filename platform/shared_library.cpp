#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* OpenSharedLibrary(const std::string& path, std::string& error) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    error = reason ? reason : "dlopen failed";
  }
  return library;
}

void* FindSymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

}  // namespace platform
