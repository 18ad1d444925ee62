// The program the end-to-end dump tests dump. Three workers each keep a
// known 16-byte marker on their stack and park on a pipe; the main thread
// keeps its own marker, records what it knows of itself (thread ids,
// command line, auxiliary vector, maps) and asks for the dump. Every
// allocation made by another process (the dump child would be one) is
// counted in a shared page. Options switch on the other cases:
//   --out FILE        where the record goes (required)
//   --folder DIR      the dump folder
//   --dumps N         dumps in a row (default 1)
//   --noisy           one more worker that keeps allocating and printing
//   --nondumpable     the program makes itself non-dumpable first
//   --hold-child      the dump child prints "child <pid>" and waits after
//                     stopping the threads, for the test to kill it
//   --fail-clone      start a child, then lower RLIMIT_NPROC so that the
//                     dump child cannot be made
//   --handover        configuration object up, then the request of the
//                     About page (dump and hand-over to the upload program)
//   --url URL         the crash report address for --handover
//   --failed-dump     with --handover: the callback told the dump failed
#include "app/config/ConfigManager.h"
#include "app/shell/exception_handler_linux.h"
#include "crashdump/exception_handler.h"
#include "crashdump/minidump_writer/minidump_writer.h"
#include "tests/support/Hex.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {

struct HeapRecord {
  pid_t owner;
  int foreign_calls;
};
HeapRecord* g_heap_record = nullptr;

void NoteHeapCall() {
  if (g_heap_record != nullptr && syscall(SYS_getpid) != g_heap_record->owner)
    __atomic_fetch_add(&g_heap_record->foreign_calls, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

extern "C" void* malloc(size_t size) {
  NoteHeapCall();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  NoteHeapCall();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
  NoteHeapCall();
  return __libc_realloc(pointer, size);
}
extern "C" void free(void* pointer) {
  NoteHeapCall();
  __libc_free(pointer);
}

namespace {

FILE* g_out = nullptr;

void Record(const std::string& line) {
  fprintf(g_out, "%s\n", line.c_str());
  fflush(g_out);
}

std::string ReadWhole(const char* path) {
  std::string content;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return content;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0) content.append(buffer, static_cast<size_t>(got));
  close(fd);
  return content;
}

// 16 bytes built at run time, so they exist only where the thread put them.
void FillMarker(volatile char* marker, const char* kind, int index) {
  char text[17];
  snprintf(text, sizeof(text), "MARK:%-6s#%04d", kind, index);
  for (int i = 0; i < 16; ++i) marker[i] = text[i];
}

struct Worker {
  int index;
  int release[2];
  std::atomic<pid_t> tid{0};
  std::thread thread;
};

void WorkerMain(Worker* worker) {
  volatile char marker[16];
  FillMarker(marker, "worker", worker->index);
  worker->tid = static_cast<pid_t>(syscall(SYS_gettid));
  char go;
  while (read(worker->release[0], &go, 1) < 0) {
  }
  __asm__ volatile("" : : "r"(marker) : "memory");
}

void HoldChild() {
  char line[32] = "child ";
  char digits[12];
  int count = 0;
  for (long pid = syscall(SYS_getpid); pid != 0; pid /= 10) digits[count++] = static_cast<char>('0' + pid % 10);
  int length = 6;
  while (count > 0) line[length++] = digits[--count];
  line[length++] = '\n';
  syscall(SYS_write, 1, line, length);
  for (;;) syscall(SYS_pause);
}

bool RecordingCallback(const char* folder, const char* id, void*, bool succeeded) {
  Record(std::string("dump ") + folder + " " + id + " " + (succeeded ? "1" : "0"));
  return succeeded;
}

char ThreadState(pid_t tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  std::string stat = ReadWhole(path.c_str());
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path, folder = "/tmp", url;
  int dumps = 1;
  bool noisy = false, nondumpable = false, hold_child = false, fail_clone = false, handover = false,
       failed_dump = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (option == "--out") out_path = value();
    else if (option == "--folder") folder = value();
    else if (option == "--dumps") dumps = atoi(value().c_str());
    else if (option == "--url") url = value();
    else if (option == "--noisy") noisy = true;
    else if (option == "--nondumpable") nondumpable = true;
    else if (option == "--hold-child") hold_child = true;
    else if (option == "--fail-clone") fail_clone = true;
    else if (option == "--handover") handover = true;
    else if (option == "--failed-dump") failed_dump = true;
  }
  g_out = fopen(out_path.c_str(), "w");
  if (g_out == nullptr) return 2;
  if (nondumpable) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  void* shared = mmap(nullptr, sizeof(HeapRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 2;
  g_heap_record = static_cast<HeapRecord*>(shared);
  g_heap_record->owner = getpid();

  pid_t earlier_child = -1;
  if (fail_clone) {
    earlier_child = fork();
    if (earlier_child == 0)
      for (;;) pause();
  }

  std::vector<Worker*> workers;
  for (int i = 1; i <= 3; ++i) {
    Worker* worker = new Worker;
    worker->index = i;
    if (pipe(worker->release) != 0) return 2;
    worker->thread = std::thread(WorkerMain, worker);
    workers.push_back(worker);
  }
  for (Worker* worker : workers)
    while (worker->tid == 0) usleep(1000);
  std::atomic<bool> stop_noise{false};
  std::thread noise;
  if (noisy) {
    noise = std::thread([&stop_noise]() {
      FILE* sink = fopen("/dev/null", "w");
      unsigned round = 0;
      while (!stop_noise) {
        void* block = malloc(16 + round % 4096);
        fprintf(sink, "round %u %p\n", round++, block);
        free(block);
      }
      fclose(sink);
    });
  }

  volatile char marker[16];
  FillMarker(marker, "main", 0);
  Record("pid " + std::to_string(getpid()));
  for (Worker* worker : workers)
    Record("worker " + std::to_string(worker->index) + " " + std::to_string(worker->tid.load()));
  std::string tasks = "tasks";
  DIR* task_dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(task_dir))
    if (entry->d_name[0] != '.') tasks += std::string(" ") + entry->d_name;
  closedir(task_dir);
  Record(tasks);
  Record("cmdline " + Hex(ReadWhole("/proc/self/cmdline")));
  Record("auxv " + Hex(ReadWhole("/proc/self/auxv")));
  Record("maps " + Hex(ReadWhole("/proc/self/maps")));

  if (fail_clone) {
    struct rlimit limit = {1, 1};
    Record(std::string("nproc-lowered ") + (setrlimit(RLIMIT_NPROC, &limit) == 0 ? "1" : "0"));
  }
  if (hold_child) korvane_shardcatch::g_after_attach_hook_for_testing = HoldChild;
  if (handover) {
    TheConfig = new ConfigManager();
    char* config_argv[] = {argv[0], nullptr};
    TheConfig->Init(1, config_argv);
    if (!url.empty()) TheConfig->SetOverrideConfigString("CrashReportUrl", "", url, 1000);
  }

  for (int i = 0; i < dumps; ++i) {
    bool result;
    if (handover && failed_dump)
      result = LinuxCrashCallback(folder.c_str(), "00000000-0000-0000-00000000-00000000", nullptr, false);
    else if (handover)
      result = RequestCrashReport();
    else
      result = korvane_shardcatch::ExceptionHandler::WriteDumpToDirectory(folder, RecordingCallback, nullptr);
    Record(std::string("result ") + (result ? "1" : "0"));
  }
  __asm__ volatile("" : : "r"(marker) : "memory");

  bool running = true;
  for (Worker* worker : workers) {
    char state = ThreadState(worker->tid);
    if (state == 't' || state == 'T') running = false;
  }
  Record(std::string("workers-running ") + (running ? "1" : "0"));
  for (Worker* worker : workers) {
    if (write(worker->release[1], "x", 1) != 1) return 2;
    worker->thread.join();
    delete worker;
  }
  stop_noise = true;
  if (noise.joinable()) noise.join();

  if (earlier_child > 0) {
    Record(std::string("earlier-child-alive ") + (waitpid(earlier_child, nullptr, WNOHANG) == 0 ? "1" : "0"));
    kill(earlier_child, SIGKILL);
    Record(std::string("earlier-child-reaped ") + (waitpid(earlier_child, nullptr, 0) == earlier_child ? "1" : "0"));
  }
  Record("foreign-heap-calls " + std::to_string(__atomic_load_n(&g_heap_record->foreign_calls, __ATOMIC_SEQ_CST)));
  fclose(g_out);
  return 0;
}
