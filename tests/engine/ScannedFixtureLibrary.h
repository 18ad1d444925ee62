#ifndef BRELLOW_TESTS_ENGINE_SCANNEDFIXTURELIBRARY_H
#define BRELLOW_TESTS_ENGINE_SCANNEDFIXTURELIBRARY_H

#include "app/config/ConfigManager.h"
#include "app/library/FileServer.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/ThreadTestHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>

// Copies the named media fixtures into a new folder `music`, points the
// configuration at it as the only music source, and starts a file server on
// a new database folder `database` once its first scan has taken them in.
// Use it under ASSERT_NO_FATAL_FAILURE.
inline void StartScannedFixtureLibrary(const std::string& music, const std::string& database,
                                       std::initializer_list<const char*> fixtures,
                                       std::unique_ptr<FileServer>& fileServer) {
  ASSERT_EQ(mkdir(music.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(database.c_str(), 0700), 0);
  for (const char* name : fixtures) {
    std::vector<uint8_t> bytes = mediatest::ReadFile(mediatest::FixturePath(name));
    ASSERT_FALSE(bytes.empty()) << name;
    const std::string path = music + "/" + name;
    mediatest::WriteFile(path, bytes);
    // The scan leaves files alone that changed moments ago.
    struct utimbuf settled = {time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime(path.c_str(), &settled), 0);
  }
  QelFilePathList roots;
  roots.emplace_back(music.c_str());
  TheConfig->SetSharedMusicFolders(roots);
  TheConfig->SetMusicFilesSharing(0);
  TheConfig->SetFirstScanComplete(false);
  fileServer.reset(new FileServer(QelFilePath(database.c_str()), 30, 32));
  ASSERT_TRUE(fileServer->Initialize());
  ASSERT_TRUE(fileServer->Startup());
  ASSERT_TRUE(WaitFor([] { return TheConfig->GetFirstScanComplete(); }));
}

#endif
