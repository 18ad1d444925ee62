#ifndef BRELLOW_TESTS_SUPPORT_LOCKER_LOCKERSERVICE_H
#define BRELLOW_TESTS_SUPPORT_LOCKER_LOCKERSERVICE_H

#include <json/json.h>
#include <sys/types.h>

#include <string>

// The local test service (testing/locker/serve) as a child process of the
// test, on 127.0.0.1, with its control endpoint. It writes the program's
// override file and key into a database folder and "roots.pem" into a
// configuration folder, and dies with the test process.
class LockerService {
 public:
  LockerService();
  ~LockerService();
  LockerService(const LockerService&) = delete;
  LockerService& operator=(const LockerService&) = delete;

  // Starts the service on fresh state in `stateFolder` (made with the
  // certificates shared by the build tree); false, with the reason in
  // Error(), when it did not come up.
  bool Start(const std::string& stateFolder, const std::string& programDatabaseFolder,
             const std::string& programConfigFolder);
  // Ends the service (SIGTERM, then SIGKILL after 10 s); its exit status.
  int Stop();
  bool Running() const { return _pid > 0; }
  const std::string& Error() const { return _error; }

  // The listeners' base addresses, without the final "/".
  const std::string& HttpUrl() const { return _httpUrl; }
  const std::string& HttpsUrl() const { return _httpsUrl; }
  const std::string& StateFolder() const { return _stateFolder; }

  // A control request ("rules", "settings", "requests?since=3", ...): the
  // reply's JSON. A status other than 200 or a reply that is no JSON is a
  // test failure, and answers null.
  Json::Value Control(const std::string& what, const Json::Value& body = Json::Value(),
                      const char* method = nullptr);
  // An authorisation code from the service's sign-in page, as the sign-in
  // widget takes it from the page's cookie; empty, with a test failure,
  // when the page gave none.
  std::string AuthorizationCode();

 private:
  bool PrepareCertificates();

  pid_t _pid;
  int _stdout;
  std::string _stateFolder;
  std::string _httpUrl;
  std::string _httpsUrl;
  std::string _error;
};

#endif
