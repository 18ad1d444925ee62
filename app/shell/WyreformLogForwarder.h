#ifndef BRELLOW_APP_SHELL_WYREFORMLOGFORWARDER_H
#define BRELLOW_APP_SHELL_WYREFORMLOGFORWARDER_H

#include <string>

#include "korvane/wyreform/stubs/common.h"

// Standard error goes to /dev/null, so the serialisation runtime's records
// would be lost: this sends each of them to QelTrace instead (ERROR and
// FATAL at level 3), before the runtime aborts on a FATAL one. The text is
// the runtime's own line: "libwyreform LEVEL unit:line] message".
void ForwardWyreformLog(korvane::wyreform::LogLevel level, const char* filename, int line,
                        const std::string& message);

// Installs ForwardWyreformLog as the runtime's log handler. Call it first in
// main(), before any other thread can log.
void InstallWyreformLogForwarder();

#endif
