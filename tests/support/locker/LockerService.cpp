/*
 * Runs the Python test service as a child process. Start forks and execs it with stdout on a pipe
 * and stderr in serve.log, then takes the first two lines it prints as the HTTP and HTTPS base
 * addresses. Stop ends the child and reaps it. Before a start, certificates are made once per
 * build tree under a file lock and copied into the state folder. Control and AuthorizationCode
 * make blocking libcurl requests to the HTTP listener and report trouble as gtest failures.
 */
#include "tests/support/locker/LockerService.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Start waits this long in all for both address lines; Stop waits kStopSeconds after SIGTERM
// before it sends SIGKILL.
const int kStartSeconds = 60;
const int kStopSeconds = 10;

std::string SourceFolder() {
  const char* fromEnvironment = getenv("BRELLOW_SOURCE_DIR");
  // A set, non-empty environment value wins; an empty one falls back to the folder fixed at build
  // time.
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : BRELLOW_SOURCE_FOLDER;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Runs `argv` to its end, its output dropped: true when it exits with 0.
bool RunQuietly(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // execvp takes char pointers. The strings stay valid in the child because fork gives it a copy
  // of `arguments`.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // If /dev/null cannot be opened, the child keeps the test's own output.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    // A failed exec exits with 127 so the parent sees a failure. _exit skips the atexit handlers
    // and the stdio buffers copied from the parent.
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  // Retried only on EINTR; any other waitpid failure leaves `status` at 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One line of the child's output, waited for at most until `deadline`.
bool ReadLine(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
  line.clear();
  for (;;) {
    // The time left is worked out again on each pass, so one deadline bounds every line read
    // against it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    // A timeout or a poll error loops back, and the check above then ends the wait.
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    // One byte at a time, so nothing past the newline is taken from the pipe and the next line
    // stays for the next call.
    ssize_t n = read(fd, &c, 1);
    // End of file (the child closed its output) or a read error fails, leaving the part line read
    // so far in `line`.
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

std::string WithoutFinalSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// libcurl write callback: answering the full size tells libcurl every byte was taken; any other
// count aborts the transfer.
size_t CollectReply(char* data, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

LockerService::LockerService() : _pid(-1), _stdout(-1) {}

LockerService::~LockerService() { Stop(); }

// The certificates are made once per build tree, under a lock, since test
// programs start side by side; the service's own tests share them.
bool LockerService::PrepareCertificates() {
  const std::string shared = BRELLOW_LOCKER_CERTS;
  std::error_code error;
  std::filesystem::create_directories(shared, error);
  int lock = open((shared + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0) {
    _error = "cannot lock " + shared;
    return false;
  }
  flock(lock, LOCK_EX);
  // The presence of that one file is taken to mean the whole set exists, and the short-circuit
  // then skips Python. Otherwise Python puts the service's source folder on its path and has
  // certs.Certificates write into the shared folder.
  bool made = Exists(shared + "/certs/server-wrong-host.pem") ||
              RunQuietly({BRELLOW_PYTHON, "-c",
                          "import sys; sys.path.insert(0, sys.argv[1]); from locker import certs; "
                          "certs.Certificates(sys.argv[2])",
                          SourceFolder() + "/testing/locker", shared});
  // Released before the copy: only the making needs to be serialised between programs.
  flock(lock, LOCK_UN);
  close(lock);
  if (!made) {
    _error = "the test certificates could not be made in " + shared;
    return false;
  }
  std::filesystem::copy(shared + "/certs", _stateFolder + "/certs", std::filesystem::copy_options::recursive,
                        error);
  if (error) _error = "cannot copy the test certificates: " + error.message();
  return !error;
}

bool LockerService::Start(const std::string& stateFolder, const std::string& programDatabaseFolder,
                          const std::string& programConfigFolder) {
  // Ends any child already running, so Start also serves as a restart.
  Stop();
  _stateFolder = stateFolder;
  _error.clear();
  std::error_code error;
  std::filesystem::create_directories(_stateFolder, error);
  if (!PrepareCertificates()) return false;

  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    _error = "pipe failed";
    return false;
  }
  std::string serve = SourceFolder() + "/testing/locker/serve";
  std::string log = _stateFolder + "/serve.log";
  std::vector<std::string> arguments = {BRELLOW_PYTHON, serve, "--state", _stateFolder, "--program-db", programDatabaseFolder,
                                        "--program-config", programConfigFolder};
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Taken before fork so the child can tell that the parent died before prctl took effect.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The service must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A reparented child sees a different parent id and quits rather than run unsupervised.
    if (getppid() != parent) _exit(1);
    // stdout goes to the pipe's write end; both original ends are then closed in the child.
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Truncated on each start, so on failure the log holds only this attempt's output.
    int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errors >= 0) dup2(errors, 2);
    // execv does not search PATH, so BRELLOW_PYTHON must be a path.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or ReadLine would never see end of file when the child
  // dies and would wait out the whole minute.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    _error = "fork failed";
    return false;
  }
  _pid = pid;
  _stdout = pipeFds[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  std::string http, https;
  // The order is fixed: the HTTP address first, then HTTPS.
  if (!ReadLine(_stdout, http, deadline) || !ReadLine(_stdout, https, deadline)) {
    // Stopped before the log is read, so everything the child wrote to stderr is there.
    Stop();
    std::ifstream errors(log);
    std::stringstream text;
    text << errors.rdbuf();
    _error = "the service did not start: " + text.str();
    return false;
  }
  _httpUrl = WithoutFinalSlash(http);
  _httpsUrl = WithoutFinalSlash(https);
  return true;
}

int LockerService::Stop() {
  // Nothing running, or already stopped: 0.
  if (_pid <= 0) return 0;
  kill(_pid, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
  pid_t done;
  while ((done = waitpid(_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Still running after the grace period, so it is killed and waited for without a limit.
  if (done == 0) {
    kill(_pid, SIGKILL);
    waitpid(_pid, &status, 0);
  }
  _pid = -1;
  if (_stdout >= 0) close(_stdout);
  _stdout = -1;
  // A child ended by a signal, SIGKILL included, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Called once per header line. The name is matched case-insensitively, and the value runs to the
// first ";", CR or LF: "Set-Cookie: oauth_code=ab1; Path=/" gives "ab1". A later matching header
// overwrites an earlier one.
size_t CollectCookie(char* line, size_t size, size_t count, void* code) {
  static const char kPrefix[] = "set-cookie: oauth_code=";
  std::string text(line, size * count);
  if (strncasecmp(text.c_str(), kPrefix, sizeof(kPrefix) - 1) == 0) {
    std::string value = text.substr(sizeof(kPrefix) - 1);
    *static_cast<std::string*>(code) = value.substr(0, value.find_first_of(";\r\n"));
  }
  return size * count;
}

}  // namespace

std::string LockerService::AuthorizationCode() {
  std::string clientId = Control("settings")["client_id"].asString();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(handle.get(), clientId.c_str(), static_cast<int>(clientId.size())), &curl_free);
  std::string url = _httpUrl + "/o/oauth2/programmatic_auth?client_id=" + escaped.get();
  std::string code;
  std::string page;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  // No signals, because libcurl otherwise uses them for timeouts, which clashes with threads. An
  // empty proxy keeps the environment's proxy settings from diverting local requests.
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, CollectCookie);
  curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &code);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, CollectReply);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &page);
  CURLcode result = curl_easy_perform(handle.get());
  if (result != CURLE_OK || code.empty()) {
    ADD_FAILURE() << "the sign-in page gave no code: " << curl_easy_strerror(result) << " " << page;
    return std::string();
  }
  return code;
}

Json::Value LockerService::Control(const std::string& what, const Json::Value& body, const char* method) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  std::string url = _httpUrl + "/_locker/" + what;
  std::string reply;
  std::string payload;
  // The header list must outlive curl_easy_perform; the unique_ptr frees it when the function
  // ends.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, CollectReply);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &reply);
  // A null body means a GET. Otherwise the body is sent as compact JSON in a POST. `payload` stays
  // in scope because libcurl does not copy POSTFIELDS.
  if (!body.isNull()) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    payload = Json::writeString(writer, body);
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  // Overrides the verb, for example "DELETE", while keeping any body.
  if (method != nullptr) curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, method);
  CURLcode code = curl_easy_perform(handle.get());
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status != 200) {
    ADD_FAILURE() << "control " << what << ": " << (code != CURLE_OK ? curl_easy_strerror(code) : "") << " "
                  << status << " " << reply;
    return Json::Value();
  }
  Json::Value document;
  Json::CharReaderBuilder reader;
  std::string problem;
  std::istringstream input(reply);
  if (!Json::parseFromStream(reader, input, &document, &problem)) {
    ADD_FAILURE() << "control " << what << " answered no JSON: " << problem;
    return Json::Value();
  }
  return document;
}
