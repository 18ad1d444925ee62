/*
 * Tests two preference stores behind one interface. UserPreferencesSqlite keeps each key as a text
 * row in a CONFIG table and writes every set straight to the file. UserPreferencesIni keeps
 * key=value lines in memory and merges them with the file on Flush. Defaults are held in the store
 * and read only when nothing usable is stored. The helpers convert lists and read the raw file or
 * a CONFIG row, so each test can compare what the store reports with what the file holds.
 */
#include "Shared/QelOpt/UserPreferencesIni.h"
#include "Shared/QelOpt/UserPreferencesSqlite.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Short form for building keys and values.
QelUtf8String K(const char* key) { return QelUtf8String(key); }

std::vector<std::string> Texts(const QelFilePathList& list) {
  std::vector<std::string> texts;
  for (const auto& element : list) texts.emplace_back(element.GetBytes());
  return texts;
}

QelFilePathList List(const std::vector<std::string>& texts) {
  QelFilePathList list;
  for (const auto& text : texts) list.emplace_back(text);
  return list;
}

// A file that cannot be opened reads as the empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SqlitePreferencesTest : public ::testing::Test {
 protected:
  SqlitePreferencesTest() : _path(_folder.File("Peer.db")) {}

  std::string StoredText(const std::string& key) {
    sqlite3* db = nullptr;
    sqlite3_open(_path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string value = "<none>";
    sqlite3_prepare_v2(db, "select Value from CONFIG where Name = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }

  TempFolder _folder;
  std::string _path;
};

TEST_F(SqlitePreferencesTest, FreshFileGetsTheConfigTableAndReadsDefaults) {
  UserPreferencesSqlite store(QelFilePath(_path.c_str()));
  QelUtf8String error("untouched");
  // On success, IsInitialized clears the error text it is given, and it also accepts a null
  // pointer.
  EXPECT_TRUE(store.IsInitialized(&error));
  EXPECT_EQ(error.GetSizeInBytes(), 0u);
  EXPECT_TRUE(store.IsInitialized(nullptr));
  EXPECT_EQ(FileMode(_path), 0600u);

  store.SetDefaultInt(K("Count"), 5);
  // A second default for the same key replaces the first.
  store.SetDefaultInt(K("Count"), 6);
  store.SetDefaultBool(K("Flag"), true);
  store.SetDefaultString(K("Name"), K("default"));
  store.SetDefaultInt64(K("Big"), 1LL << 40);
  store.SetDefaultStringList(K("Folders"), List({"/a", "/b"}));
  EXPECT_EQ(store.GetInt(K("Count")), 6);
  EXPECT_TRUE(store.GetBool(K("Flag")));
  EXPECT_EQ(store.GetInt64(K("Big")), 1LL << 40);
  QelUtf8String name;
  store.GetString(K("Name"), name);
  EXPECT_STREQ(name.GetBytes(), "default");
  QelFilePathList folders = List({"old"});
  // With only a default, the output's old contents are replaced by the default list.
  store.GetStringList(K("Folders"), folders);
  EXPECT_EQ(Texts(folders), (std::vector<std::string>{"/a", "/b"}));

  // Keys without value or default read as the zero values.
  EXPECT_EQ(store.GetInt(K("None")), 0);
  EXPECT_FALSE(store.GetBool(K("None")));
  name = K("text");
  store.GetString(K("None"), name);
  EXPECT_EQ(name.GetSizeInBytes(), 0u);
  EXPECT_EQ(name.GetError(), 0);
  folders = List({"old"});
  store.GetStringList(K("None"), folders);
  // With neither a stored list nor a default, the output is emptied.
  EXPECT_TRUE(folders.empty());

  sqlite3* db = nullptr;
  sqlite3_open(_path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "select sql from sqlite_master where name = 'CONFIG'", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Name is the primary key, so each key holds at most one row.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
               "CREATE TABLE CONFIG ( Name text primary key not null, Value text not null )");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(StoredText("Count"), "<none>") << "defaults are never written";
}

// GetInt converts like strtol: leading spaces are skipped, trailing junk is ignored, and text with
// no digits gives 0. It gives 0, not the default 99, because any non-empty stored text is used.
TEST_F(SqlitePreferencesTest, IntegersAreParsedLikeStrtol) {
  UserPreferencesSqlite store(QelFilePath(_path.c_str()));
  store.SetDefaultInt(K("n"), 99);
  struct Row {
    const char* text;
    int value;
  } rows[] = {{"abc", 0}, {" 42", 42}, {"12abc", 12}, {"4294967297", 1}, {"-7", -7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_TRUE(store.SetString(K("n"), K(row.text)));
    EXPECT_EQ(store.GetInt(K("n")), row.value);
  }
  ASSERT_TRUE(store.SetInt64(K("n"), -(1LL << 40)));
  // Integers are stored as decimal text.
  EXPECT_EQ(StoredText("n"), "-1099511627776");
  EXPECT_EQ(store.GetInt64(K("n")), -(1LL << 40));
  ASSERT_TRUE(store.SetInt(K("n"), -12));
  QelUtf8String text;
  store.GetString(K("n"), text);
  EXPECT_STREQ(text.GetBytes(), "-12");
}

TEST_F(SqlitePreferencesTest, StoredValuesAndTheirFallbacks) {
  UserPreferencesSqlite store(QelFilePath(_path.c_str()));
  store.SetDefaultString(K("s"), K("fallback"));
  store.SetDefaultBool(K("b"), true);

  ASSERT_TRUE(store.SetString(K("s"), K("")));
  QelUtf8String value;
  store.GetString(K("s"), value);
  EXPECT_STREQ(value.GetBytes(), "fallback") << "an empty stored text counts as none";

  ASSERT_TRUE(store.SetBool(K("b"), false));
  // Booleans are stored as 0 or 1 and read through the integer value, so a stored 2 also reads as
  // true.
  EXPECT_EQ(StoredText("b"), "0");
  EXPECT_FALSE(store.GetBool(K("b")));
  ASSERT_TRUE(store.SetBool(K("b"), true));
  EXPECT_EQ(store.GetInt(K("b")), 1);
  ASSERT_TRUE(store.SetInt(K("b"), 2));
  EXPECT_TRUE(store.GetBool(K("b")));

  // Quotes and separators in keys and values are data, not SQL.
  const char* key = "it's \"a\" key; drop table CONFIG; --";
  const char* text = "va'lue'); delete from CONFIG; --";
  ASSERT_TRUE(store.SetString(K(key), K(text)));
  store.GetString(K(key), value);
  EXPECT_STREQ(value.GetBytes(), text);
  EXPECT_EQ(StoredText(key), text);

  // A value set just before an abrupt end is already in the file.
  ASSERT_TRUE(store.SetString(K("token"), K("t1")));
  EXPECT_EQ(StoredText("token"), "t1");
}

TEST_F(SqlitePreferencesTest, SecureStringsAreKeptInPlainWithAWarning) {
  UserPreferencesSqlite store(QelFilePath(_path.c_str()));
  TraceCapture capture;
  ASSERT_TRUE(store.SetSecureString(K("secret"), K("hunter2")));
  QelUtf8String value;
  store.GetSecureString(K("secret"), value);
  EXPECT_STREQ(value.GetBytes(), "hunter2");
  auto warnings = capture.Matching("Secure Strings handling not implemented on this platform");
  // The set and the get each log the warning once, at level 2.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, 2);
  capture.Clear();
  ExpectedErrors expected("DeleteSecureString not implemented");
  // Deleting logs an error that names the key and removes nothing, so the value is still readable.
  store.DeleteSecureString(K("secret"));
  EXPECT_EQ(capture.Count("DeleteSecureString not implemented (secret)"), 1u);
  store.GetSecureString(K("secret"), value);
  EXPECT_STREQ(value.GetBytes(), "hunter2");
}

TEST_F(SqlitePreferencesTest, ListsRoundTripAndPlainListsKeepTheirText) {
  UserPreferencesSqlite store(QelFilePath(_path.c_str()));
  struct Row {
    std::vector<std::string> elements;
    std::string stored;
  } rows[] = {
      {{"a", "", "b"}, "a||b"},
      {{"/music/one", "/music/two"}, "/music/one|/music/two"},
      {{"C:\\dir\\", "x"}, "C:\\dir\\\\|x"},
      {{"x", "ends\\"}, "x|ends\\"},
      {{"a|b", "c"}, "a\\|b|c"},
      {{"back\\|pipe", "|", "\\"}, "back\\\\\\|pipe|\\||\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    ASSERT_TRUE(store.SetStringList(K("list"), List(row.elements)));
    EXPECT_EQ(StoredText("list"), row.stored);
    QelFilePathList read;
    store.GetStringList(K("list"), read);
    EXPECT_EQ(Texts(read), row.elements);
  }

  // A list of one empty element and the empty list both store the empty
  // text, which reads as no stored list.
  store.SetDefaultStringList(K("list"), List({"default"}));
  for (const auto& list : {List({""}), QelFilePathList()}) {
    ASSERT_TRUE(store.SetStringList(K("list"), list));
    EXPECT_EQ(StoredText("list"), "");
    QelFilePathList read = List({"old"});
    store.GetStringList(K("list"), read);
    // The empty stored text falls back to the default, which replaces old.
    EXPECT_EQ(Texts(read), (std::vector<std::string>{"default"}));
  }

  // A stored list is appended behind what the output already holds.
  ASSERT_TRUE(store.SetStringList(K("list"), List({"x", "y"})));
  QelFilePathList read = List({"old"});
  store.GetStringList(K("list"), read);
  EXPECT_EQ(Texts(read), (std::vector<std::string>{"old", "x", "y"}));
}

TEST_F(SqlitePreferencesTest, FailedWritesNeverLogTheValue) {
  UserPreferencesSqlite store(QelFilePath(_path.c_str()));
  sqlite3* db = nullptr;
  sqlite3_open(_path.c_str(), &db);
  // With CONFIG dropped behind the store's back, every later statement fails to prepare.
  ASSERT_EQ(sqlite3_exec(db, "drop table CONFIG", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  TraceCapture capture;
  ExpectedErrors expected({"Database Error: sql error 1: <no such table: CONFIG>", "Assertion failure <_stmt>"});
  EXPECT_FALSE(store.SetString(K("RefreshToken"), K("1/secret-token-value")));
  QelUtf8String value;
  store.GetString(K("RefreshToken"), value);
  EXPECT_EQ(value.GetSizeInBytes(), 0u);
  EXPECT_FALSE(capture.Records().empty());
  // Every captured record is checked, so neither the error line nor the detail line may contain
  // the value.
  for (const auto& record : capture.Records())
    EXPECT_EQ(record.message.find("secret-token-value"), std::string::npos) << record.message;
}

TEST_F(SqlitePreferencesTest, UnusableFilesReportWhyTheStoreFailed) {
  ExpectedErrors expected({"SqliteDatabase: ", "Database Error: ", "Received NULL handle from GetHandle()",
                           "Assertion failure <"});
  {
    // 4096 bytes of x is not an SQLite file, so the connection opens but table creation fails.
    std::ofstream(_path) << std::string(4096, 'x');
    TraceCapture capture;
    UserPreferencesSqlite store(QelFilePath(_path.c_str()));
    QelUtf8String error;
    EXPECT_FALSE(store.IsInitialized(&error));
    EXPECT_STREQ(error.GetBytes(), "Table creation failed");
    EXPECT_GE(capture.Count("file is not a database"), 1u);
    store.SetDefaultInt(K("n"), 3);
    // Defaults still answer when the database is unusable.
    EXPECT_EQ(store.GetInt(K("n")), 3);
    EXPECT_FALSE(store.SetInt(K("n"), 4));
    EXPECT_EQ(ReadFile(_path), std::string(4096, 'x')) << "a foreign file is left alone";
  }
  std::string folder = _folder.File("folder.db");
  // A directory cannot be opened at all, which gives the earlier connection failure.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  UserPreferencesSqlite store(QelFilePath(folder.c_str()));
  QelUtf8String error;
  EXPECT_FALSE(store.IsInitialized(&error));
  EXPECT_STREQ(error.GetBytes(), "DB connection failed");
}

class IniPreferencesTest : public ::testing::Test {
 protected:
  IniPreferencesTest() : _path(_folder.File("prefs.ini")) {}
  TempFolder _folder;
  std::string _path;
};

// Lines are written sorted by key, and lists use the same | and backslash escaping as the SQLite
// store.
TEST_F(IniPreferencesTest, CreatesAPrivateFileAndWritesSortedLines) {
  UserPreferencesIni store(QelFilePath(_path.c_str()));
  EXPECT_TRUE(store.IsInitialized(nullptr));
  EXPECT_EQ(FileMode(_path), 0600u);
  store.SetString(K("b"), K("two"));
  store.SetInt(K("a"), -1);
  store.SetInt64(K("c"), 1LL << 40);
  store.SetStringList(K("d"), List({"x", "y|z"}));
  store.Flush();
  EXPECT_EQ(ReadFile(_path), "a=-1\nb=two\nc=1099511627776\nd=x|y\\|z\n");
  EXPECT_EQ(store.GetInt64(K("c")), 1LL << 40);
  QelFilePathList list;
  store.GetStringList(K("d"), list);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"x", "y|z"}));
}

TEST_F(IniPreferencesTest, ReadsLinesByTheFileRules) {
  // The file holds a value containing =, a line without =, a duplicated key and an empty value.
  std::ofstream(_path) << "a=b=c\nno separator\ndup=first\ndup=second\nempty=\n";
  UserPreferencesIni store(QelFilePath(_path.c_str()));
  store.SetDefaultString(K("empty"), K("default"));
  QelUtf8String value;
  store.GetString(K("a"), value);
  // Only the first = separates the key from the value.
  EXPECT_STREQ(value.GetBytes(), "b=c");
  store.GetString(K("dup"), value);
  // Of two lines with the same key, the first wins.
  EXPECT_STREQ(value.GetBytes(), "first");
  store.GetString(K("empty"), value);
  EXPECT_STREQ(value.GetBytes(), "") << "unlike the SQLite store, an empty value is a value";
  // The line without = defines no key, so no value is found for it.
  EXPECT_FALSE(store.GetOverrideString(K("no separator"), value));
}

TEST_F(IniPreferencesTest, WritesWaitForTheNextSynchronisation) {
  {
    UserPreferencesIni store(QelFilePath(_path.c_str()));
    // The constructor synchronised just now, so this set stays in memory.
    store.SetString(K("late"), K("1"));
    // The file the constructor created is still empty.
    EXPECT_EQ(ReadFile(_path), "");
  }
  EXPECT_EQ(ReadFile(_path), "") << "destroyed without a flush: the set is lost";
  UserPreferencesIni store(QelFilePath(_path.c_str()));
  store.SetString(K("kept"), K("1"));
  store.Flush();
  EXPECT_EQ(ReadFile(_path), "kept=1\n");
}

// A key containing = or a value containing a newline would change how the file parses, so both are
// refused; secure strings are not supported.
TEST_F(IniPreferencesTest, RefusesWhatWouldBreakTheFile) {
  UserPreferencesIni store(QelFilePath(_path.c_str()));
  TraceCapture capture;
  ExpectedErrors expected({"refused: a key may not hold", "Assertion failure <false>"});
  EXPECT_FALSE(store.SetString(K("a=b"), K("x")));
  EXPECT_FALSE(store.SetString(K("key"), K("one\ninjected=1")));
  EXPECT_EQ(capture.Count("refused"), 2u);
  EXPECT_FALSE(store.SetSecureString(K("s"), K("x")));
  QelUtf8String value("kept");
  EXPECT_FALSE(store.GetOverrideSecureString(K("s"), value));
  // A failed secure read leaves the output as it was.
  EXPECT_STREQ(value.GetBytes(), "kept");
  // The two assertions come from the secure set and the secure get.
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 2u);
  store.Flush();
  // Nothing that was refused reached the file.
  EXPECT_EQ(ReadFile(_path), "");
}

// Flush merges with the file and writes only this store's changed keys over it. The parent's flush
// after the child's therefore keeps the child's key.
TEST_F(IniPreferencesTest, TwoProcessesChangingDifferentKeysKeepBoth) {
  std::ofstream(_path) << "shared=0\n";
  UserPreferencesIni store(QelFilePath(_path.c_str()));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UserPreferencesIni other(QelFilePath(_path.c_str()));
    other.SetString(K("fromChild"), K("c"));
    other.Flush();
    // _exit ends the child without running atexit handlers or the test framework's teardown.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  store.SetString(K("fromParent"), K("p"));
  store.Flush();
  EXPECT_EQ(ReadFile(_path), "fromChild=c\nfromParent=p\nshared=0\n");
  QelUtf8String value;
  store.GetString(K("fromChild"), value);
  EXPECT_STREQ(value.GetBytes(), "c");
}

TEST_F(IniPreferencesTest, LocalChangeWinsOverTheFileUntilWritten) {
  UserPreferencesIni store(QelFilePath(_path.c_str()));
  store.SetString(K("k"), K("mine"));
  // Another writer changes the same key before this store synchronises.
  std::ofstream(_path) << "k=theirs\nother=x\n";
  // The pending local value overwrites the file's, while the file's other keys are taken in.
  store.Flush();
  EXPECT_EQ(ReadFile(_path), "k=mine\nother=x\n");
  std::ofstream(_path) << "k=theirs\n";
  // With nothing pending, Flush takes the file as it is: k follows the file, and other, now
  // absent, is dropped.
  store.Flush();
  QelUtf8String value;
  store.GetString(K("k"), value);
  EXPECT_STREQ(value.GetBytes(), "theirs");
  EXPECT_FALSE(store.GetOverrideString(K("other"), value)) << "a key removed from the file disappears";
}

}  // namespace
