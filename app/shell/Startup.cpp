/*
 * Static helpers for main's start-up. PrepareProcess sets limits and detaches by forking, and
 * OpenLogOnly and RefuseStart give an early refusal a log line and a terminal line.
 * CheckCurlVersion compares version text, and the Store functions copy machine and folder facts
 * from AppUtils into TheConfig, doing nothing while it is null.
 */
#include "app/shell/Startup.h"

#include <QString>

#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelFilePath.h"
#include "app/config/ConfigManager.h"
#include "app/config/UserFolderCheck.h"
#include "app/ui/AppUtils.h"

namespace {

const rlim_t kStackBytes = 2 * 1024 * 1024;

QelUtf8String Utf8(const QString& text) {
  QByteArray bytes = text.toUtf8();
  return QelUtf8String(bytes.constData(), bytes.size(), true);
}

}  // namespace

bool Startup::PrepareProcess(int argc, char** argv) {
  struct rlimit stack;
  // Soft and hard limit alike, so the process cannot raise its stack again later.
  stack.rlim_cur = kStackBytes;
  stack.rlim_max = kStackBytes;
  setrlimit(RLIMIT_STACK, &stack);
  // The kernel caps the value at 19, the lowest priority there is.
  setpriority(PRIO_PROCESS, 0, 20);
  if (argc > 0 && strcmp(argv[argc - 1], "-restart") == 0) return true;
  // A failed fork leaves the program in the foreground.
  return fork() <= 0;
}

bool Startup::OpenLogOnly(int argc, char** argv, const std::string& userFolder) {
  ConfigManager logOnly;
  // A local configuration used only to open trace files, apart from TheConfig.
  if (!logOnly.setExecutablePath(ConfigManager::ProgramPath(argc > 0 ? argv[0] : nullptr).c_str())) return false;
  if (!userFolder.empty()) {
    logOnly.setUserFolder(userFolder.c_str());
    // The preference store only answers the trace level; nothing is written.
    logOnly.initUserPreferences();
  } else if (logOnly._executableFolder.GetError() == 0 &&
             UserFolderCheck::IsUsersUnshared(logOnly._executableFolder.GetBytes())) {
    logOnly.setUserFolder(logOnly._executableFolder.GetBytes());
  } else {
    return false;
  }
  return logOnly.setTraceFiles();
}

void Startup::RefuseStart(int argc, char** argv, const std::string& userFolder, const std::string& reason,
                          int errorOutput) {
  // The reason names folders, whose names may hold a line break or an
  // escape sequence for the terminal: written as the log writes it.
  if (errorOutput >= 0) dprintf(errorOutput, "brellow: Not starting: %s\n", TraceLineText(reason).c_str());
  // The terminal line comes first and does not depend on the log opening.
  if (OpenLogOnly(argc, argv, userFolder)) QEL_TRACE(QEL_TRACE_ERROR, "Not starting: %s", reason.c_str());
}

bool Startup::CheckCurlVersion(const char* reported, const char* builtAgainst) {
  std::string expected = std::string("libcurl/") + builtAgainst + " ";
  // The trailing space keeps a prefix of a longer version from passing: built against "8.1", a
  // reported "libcurl/8.10.0 ..." fails.
  if (reported == nullptr || strncmp(reported, expected.c_str(), expected.size()) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "cURL version is invalid");
    QEL_ASSERT(false);
    return false;
  }
  QEL_TRACE(QEL_TRACE_DEBUG, "version %s\n", reported);
  return true;
}

void Startup::StoreMachineIdentity() {
  if (TheConfig == nullptr) return;
  QString hashed;
  if (AppUtils::GetHashedMachineIdentifier(hashed)) TheConfig->SetHashedMachineIdentifier(Utf8(hashed));
  QString unhashed;
  // Each value is stored only when it was obtained; a failed lookup stores nothing.
  if (AppUtils::GetUnhashedMachineIdentifier(unhashed))
    TheConfig->SetUnhashedMachineIdentifier(Utf8(unhashed));
  else
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to get unhashed machine identifier");
  QString prettyName;
  if (AppUtils::GetSystemPrettyName(prettyName))
    TheConfig->SetSystemPrettyName(Utf8(prettyName));
  else
    QEL_TRACE(QEL_TRACE_ERROR, "Could not retrieve system pretty name");
}

void Startup::StoreMyMusicFolder() {
  if (TheConfig == nullptr) return;
  QString folder;
  if (AppUtils::GetMyMusicFolder(folder)) TheConfig->SetMyMusicFolder(Utf8(folder));
  // Runs even when no Music folder was found.
  AppUtils::ConvertMyMusicSharingToFolders();
}
