#ifndef BRELLOW_CRASHDUMP_EXCEPTION_HANDLER_H
#define BRELLOW_CRASHDUMP_EXCEPTION_HANDLER_H

#include "crashdump/crash_capture.h"
#include "crashdump/minidump_writer/minidump_writer.h"

#include <string>

namespace korvane_shardcatch {

// Told the outcome of every dump attempt that got as far as starting the
// dump child: the folder, the dump's id (the file is "<folder>/<id>.dmp")
// and whether the file was written. Its result becomes the dump's result.
typedef bool (*DumpCallback)(const char* dump_folder, const char* dump_id, void* context, bool succeeded);

// Writes minidumps of the running program on request. The dump is made by
// a cloned child process that stops every thread of the program with
// ptrace while it reads them, so a dump is a moment's freeze of the whole
// program; the requesting thread waits for the child.
class ExceptionHandler {
 public:
  ExceptionHandler(const std::string& dump_folder, DumpCallback callback, void* callback_context);
  ExceptionHandler(const ExceptionHandler&) = delete;
  ExceptionHandler& operator=(const ExceptionHandler&) = delete;

  // One dump of the running program into `dump_folder`, then the
  // callback. The folder should be private to the user: the dump holds
  // the program's stacks.
  static bool WriteDumpToDirectory(const std::string& dump_folder, DumpCallback callback, void* callback_context);

  // A dump of the program as it is at the moment of the call.
  bool DumpCurrentProcess();

  const std::string& next_dump_id() const { return next_dump_id_; }
  const std::string& next_dump_path() const { return next_dump_path_; }

 private:
  // What the dump child reads; all prepared before the clone.
  struct DumpChildArguments {
    pid_t parent;
    const char* dump_path;
    const CrashCapture* capture;
    HiddenRange hidden;
    int start_pipe;  // -1: start at once
  };

  static int DumpChildEntry(void* arguments);
  // Restores the dumpable flag to `was_dumpable` before the callback runs.
  bool GenerateDump(CrashCapture* capture, const HiddenRange& hidden, int was_dumpable);
  // Draws a new id and path; the previous ones stay when that fails.
  void NextDumpPath();

  DumpCallback callback_;
  void* callback_context_;
  std::string dump_folder_;
  std::string next_dump_path_;
  std::string next_dump_id_;
};

}  // namespace korvane_shardcatch

#endif
