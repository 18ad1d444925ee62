#ifndef BRELLOW_TESTS_SUPPORT_PROGRAMFOLDERS_H
#define BRELLOW_TESTS_SUPPORT_PROGRAMFOLDERS_H

#include <string>

// The folders program start-up works in, below a fresh temporary root:
// "home", "program" (the program's own folder, where "config.json" and
// "roots.pem" are looked for) and "database". They serve a whole test
// process: TheConfig and the engine's threads use them to the very end, so
// they are removed only when the process exits.
class ProgramFolders {
 public:
  // The root is named "brellow-<name>-" and six random characters.
  explicit ProgramFolders(const std::string& name);
  ProgramFolders(const ProgramFolders&) = delete;
  ProgramFolders& operator=(const ProgramFolders&) = delete;

  // Empty when the folders could not be made (the test has failed then).
  const std::string& Root() const { return _root; }
  std::string Home() const { return _root + "/home"; }
  std::string ProgramFolder() const { return _root + "/program"; }
  std::string DatabaseFolder() const { return _root + "/database"; }
  // The program's path as its wrapper script hands it over.
  std::string Program() const { return ProgramFolder() + "/brellow"; }

  // Points HOME and APP_WRAPPER at the folders, as the wrapper script does.
  void SetEnvironment() const;

 private:
  std::string _root;
};

#endif
