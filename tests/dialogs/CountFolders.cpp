// Counts the folders given on the command line with the quick file counter
// and prints "<folder>\t<count>" per root and "final\t<total>": the counter
// test runs it as an unprivileged user, for whom a folder of mode 000 is
// really closed.

#include "app/dialogs/QuickFileCounterThread.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  std::vector<QelFilePath> folders;
  for (int i = 1; i < argc; ++i) folders.emplace_back(argv[i]);
  QuickFileCounterThread thread(nullptr, 0, folders);
  QObject::connect(
      &thread, &QuickFileCounterThread::FolderCount, &thread,
      [](const QString& folder, unsigned int count) { std::printf("%s\t%u\n", qPrintable(folder), count); },
      Qt::DirectConnection);
  QObject::connect(
      &thread, &QuickFileCounterThread::FinalCount, &thread,
      [](unsigned int total) { std::printf("final\t%u\n", total); }, Qt::DirectConnection);
  thread.start();
  thread.wait();
  return 0;
}
