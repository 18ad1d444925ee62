/*
 * Writes a minidump into a private folder under the user folder and hands it to an upload program.
 * RequestCrashReport checks or makes the folder with PrepareDumpFolder and asks the exception
 * handler to write the dump, passing LinuxCrashCallback. The callback sends the dump only to an
 * https address and runs the uploader with posix_spawn and an empty environment. It then waits for
 * the uploader and ends the process with its status.
 */
#include "app/shell/exception_handler_linux.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/BuildVersion.h"
#include "app/config/ConfigManager.h"
#include "crashdump/exception_handler.h"

#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kUploadProgram[] = "/minidump_upload";
const char kProductWord[] = "Pellis_Music";
const char kDumpFolderName[] = "crashdumps";
const size_t kDumpPathSize = 1024;
// The status the process ends with when the upload program cannot run.
const int kExecFailedStatus = 255;

// Unreadable text becomes the empty string rather than an error.
const char* TextOf(const QelUtf8String& text) { return text.GetError() == 0 ? text.GetBytes() : ""; }

const char kUploadVersionText[] = BRELLOW_VERSION_COMMAS " (Linux)";

bool IsHttps(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0 && url.size() > 8; }

}  // namespace

bool LinuxCrashCallback(const char* dump_folder, const char* dump_id, void*, bool succeeded) {
  char dump_path[kDumpPathSize];
  // snprintf cuts a longer path at kDumpPathSize - 1 bytes rather than overrunning the buffer.
  snprintf(dump_path, sizeof(dump_path), "%s/%s.dmp", dump_folder, dump_id);
  if (!succeeded) {
    QEL_TRACE(QEL_TRACE_ERROR, "Minidump %s was not written: nothing to send", dump_path);
    return false;
  }
  std::string url = TheConfig != nullptr ? TheConfig->GetCrashReportUrl() : ConfigManager::kDefaultCrashReportUrl;
  // A dump holds the program's memory: it goes out encrypted or not at all.
  if (!IsHttps(url)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Crash report address <%s> is not https: minidump %s not sent", url.c_str(), dump_path);
    return false;
  }
  // Without a configuration the uploader is looked for as "/minidump_upload" at the root.
  std::string uploader = (TheConfig != nullptr ? TextOf(TheConfig->_executableFolder) : "") + std::string(kUploadProgram);
  std::string version = kUploadVersionText;

  // Everything the child needs exists before it starts: the child of this
  // many-threaded program only replaces itself with the upload program.
  std::string arguments[] = {uploader, "-p", kProductWord, "-v", version, dump_path, url};
  char* argv[sizeof(arguments) / sizeof(arguments[0]) + 1];
  // posix_spawn wants char*, so each pointer points into a std::string that lives until the child
  // is started.
  for (size_t i = 0; i < sizeof(arguments) / sizeof(arguments[0]); ++i) argv[i] = &arguments[i][0];
  argv[sizeof(arguments) / sizeof(arguments[0])] = nullptr;
  // The uploader starts with no environment variables.
  char* envp[] = {nullptr};

  QEL_TRACE(QEL_TRACE_INFO, "Sending Minidump Files %s using %s for version %s", dump_path, uploader.c_str(),
            version.c_str());
  pid_t child;
  int error = posix_spawn(&child, uploader.c_str(), nullptr, nullptr, argv, envp);
  // Exits with 1 when the system cannot make the child, and with kExecFailedStatus when the
  // program cannot be run.
  if (error == EAGAIN || error == ENOMEM) {
    QEL_TRACE(QEL_TRACE_ERROR, "Fork() failed");
    _exit(1);
  }
  if (error != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Execve() failed %d", error);
    QEL_TRACE(QEL_TRACE_INFO, "Child Exited %d", kExecFailedStatus);
    _exit(kExecFailedStatus);
  }

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited == -1) {
    QEL_TRACE(QEL_TRACE_ERROR, "waitpid() failed");
    _exit(1);
  }
  // A killed uploader leaves this process running, and the callback returns false.
  if (WIFSIGNALED(status)) {
    QEL_TRACE(QEL_TRACE_ERROR, "minidump_upload ended by signal %d: report not sent", WTERMSIG(status));
    return false;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Child Exited %d", WEXITSTATUS(status));
  // The upload program's status ends the program at once, without its
  // shutdown sequence.
  _exit(WEXITSTATUS(status));
}

bool PrepareDumpFolder(const std::string& folder) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) {
    // Only ENOENT leads to mkdir with mode 0700. EEXIST from a folder made meanwhile is accepted,
    // and lstat is repeated to check what is there now.
    if (errno != ENOENT || (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        lstat(folder.c_str(), &info) != 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "Cannot make the dump folder <%s>: %s", folder.c_str(), strerror(errno));
      return false;
    }
  }
  // lstat does not follow links, so a link to a folder is refused here.
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Dump folder <%s> is a link or not a folder: no dump", folder.c_str());
    return false;
  }
  if (info.st_uid != geteuid()) {
    QEL_TRACE(QEL_TRACE_ERROR, "Dump folder <%s> belongs to another user: no dump", folder.c_str());
    return false;
  }
  return true;
}

bool RequestCrashReport() {
  if (TheConfig == nullptr) {
    QEL_TRACE(QEL_TRACE_ERROR, "No configuration yet: no crash report");
    return false;
  }
  std::string folder = std::string(TextOf(TheConfig->_userFolder)) + "/" + kDumpFolderName;
  if (!PrepareDumpFolder(folder)) return false;
  return korvane_shardcatch::ExceptionHandler::WriteDumpToDirectory(folder, LinuxCrashCallback, nullptr);
}
