#ifndef BRELLOW_TESTS_LIBRARY_LIBRARYFIXTURE_H
#define BRELLOW_TESTS_LIBRARY_LIBRARYFIXTURE_H

#include "Shared/QelThread/Processor.h"
#include "app/config/ConfigManager.h"
#include "app/library/LocalFileDatabase.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// A configuration object on a fresh preference store (installed as
// TheConfig for the test's life: the configuration object another fixture of
// the test program installed comes back after it), a database folder, and helpers that read and write
// "ServerDatabase.db" over a connection of their own, so that what the
// tests check does not go through the code under test.
class LibraryFixture : public ::testing::Test {
 protected:
  static constexpr const char* kUsername = "listener@example.com";

  // In memory when the system has such a folder: the operations commit
  // often, and flushing each commit to disk would only make the tests slow.
  LibraryFixture() : _folder("/dev/shm"), _owner("FileServer", 1), _previousConfig(TheConfig) {
    mkdir(_folder.File("user").c_str(), 0700);
    mkdir(DatabaseFolder().c_str(), 0700);
    _config.setUserFolder(_folder.File("user").c_str());
    _config.initUserPreferences();
    _config.setPreferenceDefaults();
    _config.SetUsername(QelUtf8String(kUsername));
    _config.SetMusicFilesSharing(0);
    TheConfig = &_config;
  }

  ~LibraryFixture() override {
    _database.reset();
    TheConfig = _previousConfig;
  }

  std::string DatabaseFolder() const { return _folder.File("db"); }
  std::string DatabaseFile() const { return DatabaseFolder() + "/ServerDatabase.db"; }

  // Opens (a new object on) the database file; the previous object is
  // closed first.
  LocalFileDatabase& Open(bool expectSuccess = true) {
    _database.reset();
    _database.reset(new LocalFileDatabase(_owner, QelFilePath(DatabaseFolder().c_str()), 32));
    bool opened = _database->Initialize();
    EXPECT_EQ(opened, expectSuccess);
    return *_database;
  }
  LocalFileDatabase& Db() { return *_database; }

  // Runs statements on a connection of the test's own.
  void Exec(const std::string& sql) {
    sqlite3* connection = Connect();
    char* error = nullptr;
    int rc = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(connection);
  }
  int64_t QueryInt(const std::string& sql) {
    std::string text = QueryText(sql);
    return text.empty() ? 0 : std::stoll(text);
  }
  // Column 0 of the first row; "" when there is no row or the value is NULL.
  std::string QueryText(const std::string& sql) {
    sqlite3* connection = Connect();
    sqlite3_stmt* statement = nullptr;
    std::string text;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
      text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return text;
  }
  // Every row of the query, columns joined with "|", rows with ",".
  std::string QueryRows(const std::string& sql) {
    sqlite3* connection = Connect();
    sqlite3_stmt* statement = nullptr;
    std::string rows;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      if (!rows.empty()) rows += ",";
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) rows += "|";
        const unsigned char* value = sqlite3_column_text(statement, i);
        rows += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return rows;
  }

  // A music row with the columns the bookkeeping reads; the rest keep
  // their defaults.
  struct Track {
    explicit Track(const std::string& contentHash, int uploadStatus = 0, int revisionAdded = 1)
        : hash(contentHash), status(uploadStatus), revision(revisionAdded) {}
    Track& Unselected() { selected = false; return *this; }
    Track& Deleted() { deleted = true; return *this; }
    Track& MarkedDeleteAfterUpload() { deleteAfterUpload = true; return *this; }
    Track& Folder() { folder = true; return *this; }
    Track& At(int root, const std::string& handle) { rootId = root; fileHandle = handle; return *this; }
    Track& OnDisk(int64_t bytes, int64_t modifiedTime) { size = bytes; modified = modifiedTime; return *this; }

    std::string hash;
    int status;
    int revision;
    bool selected = true;
    bool deleted = false;
    bool deleteAfterUpload = false;
    bool folder = false;
    int rootId = 0;
    std::string fileHandle;  // empty: "/music/<hash>.mp3"
    int64_t size = 4000000;
    int64_t modified = 1500000000;
  };
  // Returns the new row's Id.
  int64_t AddTrack(const Track& track) {
    std::string handle = track.fileHandle.empty() ? "/music/" + track.hash + ".mp3" : track.fileHandle;
    char* sql = sqlite3_mprintf(
        "insert into XFILES (RootId, FileHandle, RevisionAdded, RevisionDeleted, DisplayName, DisplayPath, IsFolder, "
        "Size, FileType, Usage, DateCreated, DateModified, MusicName, MD5Hash, MusicUploadStatus, "
        "MusicUploadSelected, DeleteAfterUpload) values (%d, '%q', %d, %s, '%q', 'music', %d, %lld, 16, 0, 1, %lld, "
        "%s, '%q', %s, %d, %d)",
        track.rootId, handle.c_str(), track.revision, track.deleted ? "1" : "null", handle.c_str(),
        track.folder ? 1 : 0, static_cast<long long>(track.size), static_cast<long long>(track.modified),
        track.folder ? "null" : "'Title'", track.hash.c_str(),
        track.folder ? "null" : std::to_string(track.status).c_str(), track.selected ? 1 : 0,
        track.deleteAfterUpload ? 1 : 0);
    Exec(sql);
    sqlite3_free(sql);
    return QueryInt("select max(Id) from XFILES");
  }

  // A selected music row waiting for its metadata, with `columns` (SQL
  // literals by column name) in place of the defaults. Returns the row's Id.
  int64_t AddRow(const std::map<std::string, std::string>& columns) {
    static int serial = 0;
    std::string name = "song-" + std::to_string(++serial);
    std::map<std::string, std::string> row = {{"RootId", "0"},
                                              {"FileHandle", "'/music/" + name + ".mp3'"},
                                              {"RevisionAdded", "1"},
                                              {"DisplayName", "'" + name + ".mp3'"},
                                              {"DisplayPath", "'music'"},
                                              {"IsFolder", "0"},
                                              {"Size", "4000000"},
                                              {"FileType", "16"},
                                              {"Usage", "0"},
                                              {"DateCreated", "1"},
                                              {"DateModified", "1"},
                                              {"MusicName", "'Title'"},
                                              {"MD5Hash", "'" + name + "'"},
                                              {"MusicUploadStatus", "0"},
                                              {"MusicUploadSelected", "1"}};
    for (const auto& column : columns) row[column.first] = column.second;
    std::string names;
    std::string values;
    for (const auto& column : row) {
      names += (names.empty() ? "" : ", ") + column.first;
      values += (values.empty() ? "" : ", ") + column.second;
    }
    Exec("insert into XFILES (" + names + ") values (" + values + ")");
    return QueryInt("select max(Id) from XFILES");
  }

  TempFolder _folder;
  ConfigManager _config;
  Processor _owner;
  std::unique_ptr<LocalFileDatabase> _database;

 private:
  sqlite3* Connect() {
    sqlite3* connection = nullptr;
    EXPECT_EQ(sqlite3_open(DatabaseFile().c_str(), &connection), SQLITE_OK);
    sqlite3_busy_timeout(connection, 5000);
    // The fixtures' own writes need no flush to disk.
    sqlite3_exec(connection, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    return connection;
  }

  ConfigManager* const _previousConfig;
};

#endif
