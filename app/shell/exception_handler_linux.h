#ifndef BRELLOW_APP_SHELL_EXCEPTION_HANDLER_LINUX_H
#define BRELLOW_APP_SHELL_EXCEPTION_HANDLER_LINUX_H

#include <string>

// Hands a written dump ("<dump_folder>/<dump_id>.dmp") to the crash-report
// upload program "minidump_upload" of the executable folder, waits for it
// and ends the program with its exit status. Returns false, and the program
// lives on, when there is nothing to send (the dump failed), when the
// report address is not https, or when the upload program was killed.
bool LinuxCrashCallback(const char* dump_folder, const char* dump_id, void* context, bool succeeded);

// The folder for dumps: "crashdumps" in the user folder, private to the
// user (made with mode 0700 when missing). False, with the reason traced,
// when it cannot be made, is a link or a non-folder, or is not the user's.
bool PrepareDumpFolder(const std::string& folder);

// What the About page's shortcut asks for: a dump of the running program
// into the dump folder, handed to the upload program. Returns only when no
// report went out normally (see LinuxCrashCallback); the result says
// whether the dump was sent.
bool RequestCrashReport();

#endif
