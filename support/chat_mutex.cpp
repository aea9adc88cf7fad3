#include "support/chat_mutex.h"

// Leaked on purpose: detached threads (node tick, long polls) may still hold
// it while the process ends.
std::mutex& ChatMutex = *new std::mutex;
