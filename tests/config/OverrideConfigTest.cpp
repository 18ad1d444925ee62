/*
 * Tests OverrideConfig, a keyed text store in which each set carries a priority and replaces the
 * held value only when its priority is at least the stored one. Typed getters parse the stored
 * text, and typed setters write text. Apply feeds a protobuf collection through the same priority
 * rule at a default priority and logs the whole map in key order, hiding credential values. The
 * local override file is read only when the whitespace-stripped start of Key.txt matches the given
 * digest; its values then enter above the service's priority, unless the file gives a value its
 * own priority.
 */
#include "app/config/OverrideConfig.h"
#include "messages/upload.pb.h"
#include "tests/config/Sha1Hex.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::OverrideConfigValueCollection;

// The logged lines below show MEDIUM as 300, HIGH as 400 and HIGHEST as 500.
const int kMedium = OverrideConfigValue::MEDIUM_PRIORITY;
const int kHigh = OverrideConfigValue::HIGH_PRIORITY;

// Returns "<absent>" for a key that was never entered, because that text is the default passed in.
std::string Get(const OverrideConfig& store, const std::string& key) {
  std::string value;
  store.GetString(key, "<absent>", &value);
  return value;
}

// Equal priority replaces the value and lower priority keeps it, so HIGH then MEDIUM keeps
// "first". This holds even for negative priorities: -1 then 0 keeps "second".
TEST(OverrideConfigTest, PriorityDecidesWhetherASetReplacesTheValue) {
  struct Row {
    int first, second;
    const char* kept;
  } rows[] = {
      {kMedium, kMedium, "second"},
      {kHigh, kMedium, "first"},
      {kMedium, kHigh, "second"},
      {OverrideConfigValue::HIGHEST_PRIORITY, kHigh, "first"},
      {-1, 0, "second"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + " then " + std::to_string(row.second));
    OverrideConfig store;
    store.Set("ServerUrl", "first", row.first);
    store.Set("ServerUrl", "second", row.second);
    EXPECT_EQ(Get(store, "ServerUrl"), row.kept);
  }

  // A refused set on an absent key still enters it, empty, at priority 0.
  OverrideConfig store;
  // Refused at -5, yet the key now exists with an empty value at priority 0, so the next set at 0
  // replaces it.
  store.Set("Scan", "x", -5);
  EXPECT_EQ(Get(store, "Scan"), "");
  store.Set("Scan", "y", 0);
  EXPECT_EQ(Get(store, "Scan"), "y");
  // Keys are case-sensitive.
  EXPECT_EQ(Get(store, "scan"), "<absent>");
}

TEST(OverrideConfigTest, ReadsTextsNumbersAndSwitches) {
  OverrideConfig store;
  std::string value = "untouched";
  // With a null output, GetString returns null. Otherwise it returns the output pointer and writes
  // the default into it.
  EXPECT_EQ(store.GetString("Missing", "fallback", nullptr), nullptr);
  EXPECT_EQ(store.GetString("Missing", "fallback", &value), &value);
  EXPECT_EQ(value, "fallback");
  EXPECT_EQ(store.GetInt("Missing", -3), -3);
  EXPECT_TRUE(store.GetBool("Missing", true));
  EXPECT_FALSE(store.GetBool("Missing", false));

  struct Row {
    const char* text;
    int number;
    bool on;
  } rows[] = {
      {"42", 42, true},     {"  -7 apples", -7, true}, {"+5", 5, true},  {"2", 2, true},
      {"true", 0, false},   {"", 0, false},            {"0x10", 0, false}, {"4294967297", 1, true},
  };
  // GetInt skips leading spaces, takes an optional sign and stops at the first non-digit. So
  // "0x10" reads 0, and 4294967297, which is 2^32 + 1, comes back as its low 32 bits, 1. GetBool
  // is true exactly when that number is nonzero, so "true" is false.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    store.Set("Value", row.text, kMedium);
    EXPECT_EQ(store.GetInt("Value", 99), row.number) << "no digits read as 0, not the default";
    EXPECT_EQ(store.GetBool("Value", true), row.on);
  }

  // SetInt stores decimal text, and SetBool stores "1" or "0".
  store.SetInt("Threads", -12, kMedium);
  EXPECT_EQ(Get(store, "Threads"), "-12");
  store.SetBool("Gapless", true, kMedium);
  EXPECT_EQ(Get(store, "Gapless"), "1");
  store.SetBool("Gapless", false, kMedium);
  EXPECT_EQ(Get(store, "Gapless"), "0");
}

TEST(OverrideConfigTest, AppliesACollectionInOrderAndLogsTheMapInKeyOrder) {
  OverrideConfigValueCollection collection;
  auto add = [&](const char* key, const char* value, int priority) {
    OverrideConfigValue* element = collection.add_value();
    if (key) element->set_key(key);
    if (value) element->set_value(value);
    if (priority != 0) element->set_priority(static_cast<OverrideConfigValue::OverridePriority>(priority));
  };
  // An element without a priority is applied at the call's default, and the log shows 300.
  add("b.url", "http://127.0.0.1:1/", 0);  // priority unset: the default of the call
  add("a.retry", "30", OverrideConfigValue::DEFAULT_PRIORITY);
  add("pinned", "service", OverrideConfigValue::HIGHEST_PRIORITY);
  add("a.retry", "45", 0);  // a later element replaces an earlier one at equal priority
  // An element with no key and no value enters the empty key with an empty value. It sorts first
  // in the log.
  add(nullptr, nullptr, 0);
  add("OAuthClientSecret", "s3cr3t-value", 0);
  add("ProxyPassword", "pa55-value", 0);

  OverrideConfig store;
  store.Set("pinned", "local", kHigh);
  store.Set("b.url", "local", kHigh);
  TraceCapture capture;
  // Only one element here has a HIGHEST priority that beats the local HIGH set, so b.url stays
  // local while pinned takes the service value.
  store.Apply(collection, kMedium);

  EXPECT_EQ(Get(store, "a.retry"), "45");
  EXPECT_EQ(Get(store, "b.url"), "local") << "the local file's 400 outranks the service's 300";
  EXPECT_EQ(Get(store, "pinned"), "service");
  EXPECT_EQ(Get(store, ""), "");

  std::vector<std::string> lines;
  // Log lines come out in byte order of key, so "" comes first and the capitalised credential keys
  // precede the lowercase ones. Credential values are stored intact but logged as "(set, not
  // shown)".
  for (const auto& record : capture.Matching("Key: ")) {
    EXPECT_EQ(record.level, 0);
    lines.push_back(record.message);
  }
  // A credential shows its key only.
  EXPECT_EQ(lines, (std::vector<std::string>{"Key:  Value:  Priority: 300",
                                             "Key: OAuthClientSecret Value: (set, not shown) Priority: 300",
                                             "Key: ProxyPassword Value: (set, not shown) Priority: 300",
                                             "Key: a.retry Value: 45 Priority: 300",
                                             "Key: b.url Value: local Priority: 400",
                                             "Key: pinned Value: service Priority: 500"}));
  EXPECT_EQ(Get(store, "OAuthClientSecret"), "s3cr3t-value");
  EXPECT_EQ(capture.Count("s3cr3t"), 0u);
  EXPECT_EQ(capture.Count("pa55"), 0u);
}

// Three readers loop while the writer alternates "url" between a 3-character and a 300-character
// text. Each read must equal one of the two whole texts, or torn is counted. The writer also
// spreads SetInt over 50 keys while the readers keep looking up "other".
TEST(OverrideConfigTest, ConcurrentSetsAndReadsSeeWholeValues) {
  OverrideConfig store;
  const std::string shortText(3, 'a'), longText(300, 'b');
  store.Set("url", shortText, kMedium);
  std::atomic<bool> stop(false);
  std::atomic<int> torn(0);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      std::string value;
      while (!stop) {
        store.GetString("url", "", &value);
        if (value != shortText && value != longText) ++torn;
        store.GetInt("other", 0);
      }
    });
  for (int i = 0; i < 20000; ++i) {
    store.Set("url", i % 2 ? longText : shortText, kMedium);
    store.SetInt("other" + std::to_string(i % 50), i, kMedium);
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
}

// The local override file and the "Key.txt" that unlocks it.
class LocalOverrideFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(_folder.File(name), std::ios::binary) << content;
  }

  QelFilePath Folder() const { return QelFilePath(_folder.Path().c_str()); }

  TempFolder _folder;
  const std::string _key = "open-sesame-0123";
  const std::string _digest = Sha1Hex(_key);
};

// Whitespace of any kind inside Key.txt is ignored, so the split, padded key still unlocks. Only
// the first 1024 bytes count: the key is 16 characters, so 1020 newlines plus the key is 1036
// bytes and loses its tail. The row with 1008 newlines ends the key exactly at byte 1024, so
// "trailing" is never read. Matching is case-sensitive, and an empty digest never unlocks.
TEST_F(LocalOverrideFileTest, KeyFileGate) {
  EXPECT_FALSE(OverrideConfig::isLocalOverrideUnlocked(Folder(), _digest)) << "no Key.txt";
  struct Row {
    std::string content;
    bool unlocked;
  } rows[] = {
      {_key, true},
      {_key + "\n", true},
      {" \topen-sesame\r\n-01 23\f\v\n", true},
      {std::string(1024, ' ') + _key, false},
      {std::string(1020, '\n') + _key, false},
      {std::string(1024 - _key.size(), '\n') + _key + "trailing", true},
      {_key + "x", false},
      {"OPEN-SESAME-0123", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content.size() > 40 ? std::to_string(row.content.size()) + " bytes" : row.content);
    Write("Key.txt", row.content);
    EXPECT_EQ(OverrideConfig::isLocalOverrideUnlocked(Folder(), _digest), row.unlocked);
  }
  Write("Key.txt", _key);
  EXPECT_FALSE(OverrideConfig::isLocalOverrideUnlocked(Folder(), Sha1Hex("another key")));
  EXPECT_FALSE(OverrideConfig::isLocalOverrideUnlocked(Folder(), ""));
}

TEST_F(LocalOverrideFileTest, KeyFileThatCannotBeReadKeepsTheGateShut) {
  // A folder named Key.txt cannot be read. Even the digest of empty text leaves the gate shut.
  mkdir(_folder.File("Key.txt").c_str(), 0700);
  EXPECT_FALSE(OverrideConfig::isLocalOverrideUnlocked(Folder(), Sha1Hex("")));
}

// A wrong key means no log line is written and nothing from the file is applied.
TEST_F(LocalOverrideFileTest, LockedFileIsIgnoredSilently) {
  Write("OverrideConfig.pbascii", "value { key: \"url\" value: \"http://127.0.0.1:9/\" }\n");
  Write("Key.txt", "wrong");
  TraceCapture capture;
  OverrideConfig store;
  store.readFromFilesystem(Folder(), _digest);
  EXPECT_TRUE(capture.Records().empty());
  EXPECT_EQ(Get(store, "url"), "<absent>");
}

// When unlocked with no override file present, the store logs one level-1 "No override file" line.
TEST_F(LocalOverrideFileTest, UnlockedWithoutAFileSaysSo) {
  Write("Key.txt", _key + "\n");
  TraceCapture capture;
  OverrideConfig store;
  store.readFromFilesystem(Folder(), _digest);
  ASSERT_EQ(capture.Count("No override file"), 1u);
  EXPECT_EQ(capture.Matching("No override file")[0].level, 1);
  EXPECT_EQ(capture.Count("Found override file"), 0u);
}

// The file is parsed as a whole before anything is applied. One bad block rejects the two good
// ones before it, with a level-3 parse error naming the path.
TEST_F(LocalOverrideFileTest, FileThatDoesNotParseIsNotAppliedAtAll) {
  Write("Key.txt", _key);
  // Two good blocks before the error: neither may be applied on its own.
  Write("OverrideConfig.pbascii",
        "value { key: \"a\" value: \"1\" }\n"
        "value { key: \"b\" value: \"2\" priority: HIGHEST_PRIORITY }\n"
        "value { key: \"c\" value: ; }\n");
  TraceCapture capture;
  ExpectedErrors expected({"Error parsing text-format", "Parse error in reading"});
  OverrideConfig store;
  store.readFromFilesystem(Folder(), _digest);
  ASSERT_EQ(capture.Count("Found override file"), 1u);
  EXPECT_EQ(capture.Matching("Found override file")[0].level, 1);
  auto errors = capture.Matching("Parse error in reading " + _folder.File("OverrideConfig.pbascii"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 3);
  EXPECT_EQ(Get(store, "a"), "<absent>");
  EXPECT_EQ(Get(store, "b"), "<absent>");
}

// Values without a priority in the file enter at 400, so the service's 300 set on url is refused.
// threads was entered at LOW_PRIORITY, which is below 300, so the service's 5 replaces it.
TEST_F(LocalOverrideFileTest, UnlockedFileIsAppliedAboveTheServiceValues) {
  Write("Key.txt", _key);
  Write("OverrideConfig.pbascii",
        "# local service\n"
        "value { key: \"url\" value: \"http://127.0.0.1:9/\" }\n"
        "value { key: \"threads\" value: \"3\" priority: LOW_PRIORITY }\n");
  TraceCapture capture;
  OverrideConfig store;
  store.readFromFilesystem(Folder(), _digest);
  EXPECT_EQ(capture.Count("Found override file"), 1u);
  EXPECT_EQ(capture.Count("Parse error"), 0u);

  // The service writes at 300: the file's default priority of 400 keeps the
  // url, while the value the file itself gave a low priority gives way.
  store.Set("url", "https://service.example/", 300);
  store.SetInt("threads", 5, 300);
  EXPECT_EQ(Get(store, "url"), "http://127.0.0.1:9/");
  EXPECT_EQ(store.GetInt("threads", 0), 5);
}

}  // namespace
