// Stands in for the crash-report upload program: records its arguments,
// its environment and the dump it was given into "upload-record" beside
// itself, then exits with the status in "upload-exit" there, or kills
// itself when that file says "kill".
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

extern char** environ;

int main(int argc, char** argv) {
  std::string self = argv[0];
  std::string folder = self.substr(0, self.rfind('/'));
  FILE* record = fopen((folder + "/upload-record").c_str(), "w");
  if (record == nullptr) return 3;
  fprintf(record, "argc %d\n", argc);
  for (int i = 0; i < argc; ++i) fprintf(record, "arg %s\n", argv[i]);
  int variables = 0;
  for (char** variable = environ; *variable != nullptr; ++variable) ++variables;
  fprintf(record, "env %d\n", variables);
  struct stat info;
  if (argc > 5 && stat(argv[5], &info) == 0) fprintf(record, "dump-size %lld\n", static_cast<long long>(info.st_size));
  fclose(record);

  char text[32] = "0";
  FILE* exit_file = fopen((folder + "/upload-exit").c_str(), "r");
  if (exit_file != nullptr) {
    if (fgets(text, sizeof(text), exit_file) == nullptr) text[0] = '\0';
    fclose(exit_file);
  }
  if (strncmp(text, "kill", 4) == 0) raise(SIGKILL);
  return atoi(text);
}
