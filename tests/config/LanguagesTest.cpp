/*
 * Tests how the configuration manager reads language records from a written config.json and
 * matches requested codes against them. The fixture points a ConfigManager at a temporary folder.
 * Load writes the file, loads it and then sets the supported-code list, so it must run before any
 * lookup. Each test then calls GetMatchingLanguage, SetConfigLanguage or GetCurrentLanguageInfo
 * and checks the result along with the trace records the call emitted.
 */
#include "app/config/ConfigManager.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

// Builds one JSON language record. FileSuffix is left out when suffix is null, and the other
// fields are derived from the code: Language("de") gives TalvexQueryCode "q-de", EnglishName "E
// de" and LocalizedName "L de".
std::string Language(const char* iso, const char* suffix = nullptr) {
  std::string text = std::string("{\"IsoCode\": \"") + iso + "\"";
  if (suffix) text += std::string(", \"FileSuffix\": \"") + suffix + "\"";
  return text + ", \"TalvexQueryCode\": \"q-" + iso + "\", \"EnglishName\": \"E " + iso +
         "\", \"LocalizedName\": \"L " + iso + "\"}";
}

// A configuration object on a fresh preference store whose "config.json" is
// written by the test.
class LanguagesTest : public ::testing::Test {
 protected:
  // The last step redirects the config path into the temporary folder, so every load in these
  // tests reads the file the test itself wrote.
  LanguagesTest() {
    _config.setUserFolder(_folder.Path().c_str());
    _config.initUserPreferences();
    _config.setPreferenceDefaults();
    _config._configJsonPath = QelFilePath(_folder.File("config.json").c_str());
  }

  // The written file starts with a line comment and carries an unrelated "Other" member, so every
  // load also expects both to be tolerated. ASSERT_TRUE inside this void helper only leaves Load,
  // not the calling test. An empty supported text selects the registered default list.
  void Load(const std::string& languages, const std::string& supported = "") {
    std::ofstream(_folder.File("config.json"))
        << "// shipped with the program\n{\"Config\": {\"Other\": 1, \"UiConfig\": {\"Language\": [" << languages
        << "]}}}\n";
    ASSERT_TRUE(_config.loadConfigJson());
    _config.SetSupportedLanguages(QelUtf8String(supported));
  }

  // Maps a null result to "<null>", so table rows can compare lookups as plain text.
  static std::string Iso(const LanguageInfo* language) { return language ? language->IsoCode : "<null>"; }

  TempFolder _folder;
  ConfigManager _config;
};

TEST_F(LanguagesTest, ReadsTheRecordsInFileOrder) {
  Load(Language("en_GB", "en-gb") + "," + Language("de"));
  const LanguageInfo* british = _config.GetMatchingLanguage("en_GB");
  ASSERT_NE(british, nullptr);
  EXPECT_EQ(british->FileSuffix, "en-gb");
  EXPECT_EQ(british->TalvexQueryCode, "q-en_GB");
  EXPECT_EQ(british->EnglishName, "E en_GB");
  EXPECT_EQ(british->LocalizedName, "L en_GB");
  const LanguageInfo* german = _config.GetMatchingLanguage("de");
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->FileSuffix, "") << "a missing member gives an empty text";
}

// Each row gives the expected match and the exact level-1 trace lines. For "fr" with only fr_CA
// supported, the exact match fr is refused, then the partial match fr is refused too, and fr_CA is
// taken by its first two characters.
TEST_F(LanguagesTest, Matching) {
  struct Row {
    std::string languages;
    std::string supported;  // empty: the registered 37-code default
    std::string code;
    std::string match;
    std::vector<std::string> lines;
  } rows[] = {
      {Language("en_GB") + "," + Language("en"), "", "EN", "en", {"Getting en based on exact match"}},
      {Language("en_GB") + "," + Language("en"), "", "en_US", "en_GB", {"Getting en_GB based on first two char match"}},
      {Language("fr") + "," + Language("fr_CA"),
       "fr_CA",
       "fr",
       "fr_CA",
       {"fr matches fr, but is not supported", "fr partially matches fr, but is not supported",
        "Getting fr_CA based on first two char match"}},
      {Language("en"), "", "e", "<null>", {}},
      {Language("en"), "", "xx", "<null>", {}},
      {Language("en"), "", "", "<null>", {}},
      {Language("pt_BR") + "," + Language("pt_PT"), "pt_PT", "PT", "pt_PT",
       {"pt_BR partially matches PT, but is not supported", "Getting pt_PT based on first two char match"}},
      // Supported codes are taken exactly, as written in the file.
      {Language("EN"), "en", "en", "<null>",
       {"EN matches en, but is not supported", "EN partially matches en, but is not supported"}},
      {Language("x") + "," + Language("de"), "x,,de,", "de", "de", {"Getting de based on exact match"}},
  };
  // Every row reloads the same fixture and resets the supported list. The capture starts after
  // Load, so only the lookup's own messages are compared.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code + " in " + row.supported);
    Load(row.languages, row.supported);
    TraceCapture capture;
    EXPECT_EQ(Iso(_config.GetMatchingLanguage(row.code)), row.match);
    std::vector<std::string> lines;
    for (const auto& record : capture.Records()) {
      EXPECT_EQ(record.level, 1) << record.message;
      lines.push_back(record.message);
    }
    EXPECT_EQ(lines, row.lines);
  }
}

// With nothing selected, the false call looks up "en", which only partially matches en_GB.
// Selection by "DE" succeeds even though the record's code is lowercase.
TEST_F(LanguagesTest, SelectedLanguage) {
  Load(Language("de") + "," + Language("en_GB"));
  EXPECT_EQ(Iso(_config.GetCurrentLanguageInfo(false)), "en_GB") << "\"en\" while nothing is selected";
  EXPECT_TRUE(_config.SetConfigLanguage("DE"));
  EXPECT_EQ(Iso(_config.GetCurrentLanguageInfo(true)), "de");

  // A failed selection asserts exactly once and leaves the current language on the "en" fallback,
  // here en_GB.
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <false>");
  EXPECT_FALSE(_config.SetConfigLanguage("zz"));
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);
  EXPECT_EQ(Iso(_config.GetCurrentLanguageInfo(true)), "en_GB");

  // Once no record matches "en", the false call gives null while the true call gives a built-in
  // English record with IsoCode, FileSuffix and TalvexQueryCode "en" and both names "English".
  Load(Language("de"));
  EXPECT_EQ(_config.GetCurrentLanguageInfo(false), nullptr);
  const LanguageInfo* english = _config.GetCurrentLanguageInfo(true);
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(english->IsoCode + english->FileSuffix + english->TalvexQueryCode + english->EnglishName +
                english->LocalizedName,
            "enenenEnglishEnglish");
}

// A missing file is reported at level 3 with the errno value in parentheses, here ENOENT.
TEST_F(LanguagesTest, MissingFileFallsBackToEnglish) {
  _config._configJsonPath = QelFilePath(_folder.File("absent.json").c_str());
  TraceCapture capture;
  ExpectedErrors expected({"Failed to open ", "Assertion failure <false>"});
  EXPECT_FALSE(_config.loadConfigJson());
  auto failed = capture.Matching("Failed to open " + _folder.File("absent.json") + " (" + std::to_string(ENOENT) +
                                 ").");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, 3);

  capture.Clear();
  // A lookup in the empty list asserts once and notes at level 2 that config.json seems to be
  // missing. GetCurrentLanguageInfo(true) still yields the built-in "en" record.
  EXPECT_EQ(_config.GetMatchingLanguage("en"), nullptr);
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);
  auto missing = capture.Matching("File config.json seems to be missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].level, 2);
  EXPECT_EQ(Iso(_config.GetCurrentLanguageInfo(true)), "en");
  EXPECT_EQ(_config.GetCurrentLanguageInfo(false), nullptr);

  // A folder in the file's place opens but cannot be read.
  mkdir(_folder.File("folder.json").c_str(), 0700);
  // Opening succeeds here, but the read fails with EISDIR, and that failure is reported the same
  // way.
  _config._configJsonPath = QelFilePath(_folder.File("folder.json").c_str());
  EXPECT_FALSE(_config.loadConfigJson());
  EXPECT_EQ(capture.Count("Failed to open " + _folder.File("folder.json") + " (" + std::to_string(EISDIR) + ")."),
            1u);
}

// Shows that each document shape still loads successfully and keeps only well-formed records. A
// "Language" that is not an array gives no records. Non-object elements are skipped. A record
// whose IsoCode is not a string is dropped, while one with a non-text FileSuffix is kept. Empty
// input and 5000 nested brackets give no records.
TEST_F(LanguagesTest, DocumentsOfAnotherShapeGiveOnlyWellFormedRecords) {
  struct Row {
    std::string json;
    const char* codes;  // the IsoCode of every record that matches itself; null: any
  } rows[] = {
      {"[1, 2]", ""},
      {"{\"Config\": []}", ""},
      {"{\"Config\": {\"UiConfig\": {\"Language\": {\"IsoCode\": \"de\"}}}}", ""},
      {"{\"Config\": {\"UiConfig\": {\"Language\": [7, \"de\", null, {\"IsoCode\": \"de\"}]}}}", "de"},
      {"{\"Config\": {\"UiConfig\": {\"Language\": [{\"IsoCode\": 12, \"FileSuffix\": \"x\"}, {\"IsoCode\": \"fr\", "
       "\"FileSuffix\": [1]}]}}}",
       "fr"},
      // Cut short: what the reader delivered before the break is used.
      {"{\"Config\": {\"UiConfig\": {\"Language\": [{\"IsoCode\": \"de\"}, {\"IsoCo", nullptr},
      {"", ""},
      {std::string(5000, '['), ""},
  };
  // A lookup in an empty language list asserts.
  ExpectedErrors expected("Assertion failure <false>");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json.substr(0, 80));
    std::ofstream(_folder.File("config.json")) << row.json;
    EXPECT_TRUE(_config.loadConfigJson());
    std::string found;
    // Appends each probe code whose lookup returns a record with that same code, so "de" alone
    // gives "de" and both give "defr".
    for (const char* code : {"de", "fr"})
      if (Iso(_config.GetMatchingLanguage(code)) == code) found += code;
    // A null codes entry leaves the truncated document's result unchecked; only the successful
    // load is asserted.
    if (row.codes) {
      EXPECT_EQ(found, row.codes);
    }
  }
}

}  // namespace
