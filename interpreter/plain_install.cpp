#include "interpreter/plain_install.h"

#include "interpreter/plain_dispatcher.h"
#include "interpreter/plain_line.h"

void InstallPlainLanguage() { InstallPlainDispatcher(PlainDispatcher); }
