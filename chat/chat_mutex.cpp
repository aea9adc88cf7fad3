#include "chat/chat_mutex.h"

// Leaked on purpose: detached threads (node tick, long polls) may still hold
// or wait on them while the process ends.
std::mutex& ChatMutex = *new std::mutex;
std::condition_variable& ChatPendingSignal = *new std::condition_variable;
