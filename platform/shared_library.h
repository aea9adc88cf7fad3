// Loading a shared object at run time (the chat bridge's adapters).
#pragma once

#include <string>

namespace platform {

// dlopen with RTLD_NOW | RTLD_LOCAL; null with the loader's reason in
// `error`. The library stays loaded for the life of the process.
void* OpenSharedLibrary(const std::string& path, std::string& error);

// The address of a symbol, or null.
void* FindSymbol(void* library, const char* name);

}  // namespace platform
