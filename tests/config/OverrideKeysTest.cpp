/*
 * Tests the filter that decides which override values the service may set and how it rewrites
 * them, and the built-in defaults that filter sits beside. OverrideKeys::AdmitFromService takes a
 * key and a value, returns whether the value is admitted, and may rewrite the value in place, for
 * example to clamp a number. ConfigManager::ApplyOverrideConfig and SetServiceOverride pass
 * service values through that filter into the store at a given priority. Values set locally at a
 * higher priority stay in force over anything the service sends.
 */
#include "app/config/OverrideKeys.h"

#include "app/config/ConfigManager.h"
#include "messages/upload.pb.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wireless_pellis_zephrin::OverrideConfigValue;
using wireless_pellis_zephrin::OverrideConfigValueCollection;

// The scheme and host of the build's service addresses.
std::string ServiceOrigin() {
  // The default metadata address is taken to end in "/upzk/metadata", a 14-character suffix, so
  // cutting that many characters off a 40-character address keeps its first 26.
  std::string address = OverrideKeys::Default("MetadataUploadUrl");
  return address.substr(0, address.size() - std::string("/upzk/metadata").size());
}

// Checks the compiled-in defaults: every service address shares one origin, and an unknown key
// yields an empty string.
TEST(OverrideKeysTest, BuiltInValues) {
  EXPECT_EQ("https://", OverrideKeys::Default("UploadStateUrl").substr(0, 8));
  EXPECT_EQ(ServiceOrigin() + "/upzk/uploadstate", OverrideKeys::Default("UploadStateUrl"));
  EXPECT_EQ(ServiceOrigin() + "/uploadzk/hollinagent", OverrideKeys::Default("MusicUploadUrlv2"));
  EXPECT_NE(std::string::npos, OverrideKeys::Default("OAuthTokenUrl").find("/o/oauth2/token"));
  EXPECT_EQ("", OverrideKeys::Default("NoSuchKey"));
  EXPECT_EQ(5, OverrideKeys::GetInt("ExponentialRetryStartSeconds"));
  EXPECT_EQ(3300, OverrideKeys::GetInt("ExponentialRetryMaxSeconds"));
  // The sign-in pages are the identity provider's, on HTTPS.
  const std::string identity = OverrideKeys::Default("OAuthTokenUrl").substr(
      0, OverrideKeys::Default("OAuthTokenUrl").size() - std::string("/o/oauth2/token").size());
  // The identity origin is the token address minus its 15-character "/o/oauth2/token" suffix, so
  // both sign-in pages must sit on the same host as the token address.
  EXPECT_EQ(identity + "/o/oauth2/programmatic_auth", OverrideKeys::Default("ProgrammaticOauthUrl"));
  EXPECT_EQ(identity + "/o/oauth2/auth", OverrideKeys::Default("BrowserOauthUrl"));
  EXPECT_EQ(625, OverrideKeys::GetInt("LoginBrowserMinHeight"));
  EXPECT_TRUE(OverrideKeys::GetBool("AdditionalMetadataParsing"));
  EXPECT_FALSE(OverrideKeys::GetBool("EnableM4p"));
}

// Each row feeds one key and value to the filter: `admitted` is the expected return value and
// `stored` the value as rewritten in place. Numbers are clamped, for example 64 threads to 8, 0 or
// -2 to 1, and an overflowing retry maximum to 86400. Malformed text is refused rather than parsed
// leniently.
TEST(OverrideKeysTest, WhatTheServiceMaySet) {
  // Held for the whole table, because most rows are refused.
  ExpectedErrors refused("The service's value of ");
  const std::string origin = ServiceOrigin();
  struct Row {
    std::string key;
    std::string value;
    bool admitted;
    std::string stored;
  } rows[] = {
      // Numbers held within sane ranges.
      {"MusicUploadThreads", "3", true, "3"},
      {"MusicUploadThreads", "64", true, "8"},
      {"SampleUploadThreads", "0", true, "1"},
      {"MusicDownloadThreads", "-2", true, "1"},
      {"ExponentialRetryStartSeconds", "0", true, "1"},
      {"ExponentialRetryMaxSeconds", "99999999999999999999999", true, "86400"},
      {"MaxScanDelta", "+40", true, "40"},
      {"MusicUploadThreads", "", false, ""},
      {"MusicUploadThreads", "4x", false, ""},
      {"MusicUploadThreads", " 4", false, ""},
      {"MusicUploadThreads", "--4", false, ""},
      // Switches stored as 0 or 1.
      {"EnableM4p", "7", true, "1"},
      {"EnableGapless", "0", true, "0"},
      {"EnableGapless", "true", false, ""},
      // Addresses only over HTTPS on the service's host and port.
      {"MetadataUploadUrl", origin + "/upzk/metadata2", true, origin + "/upzk/metadata2"},
      {"AnalyticsUrl", origin + "/quilmlog/other", true, origin + "/quilmlog/other"},
      {"MetadataUploadUrl", "http" + origin.substr(5) + "/upzk/metadata", false, ""},
      {"MetadataUploadUrl", origin + ":8443/upzk/metadata", false, ""},
      {"MetadataUploadUrl", "https://elsewhere.example/upzk/metadata", false, ""},
      {"MetadataUploadUrl", "not an address", false, ""},
      // Texts of a narrow alphabet.
      {"EncodingLocale", "de_DE.UTF-8", true, "de_DE.UTF-8"},
      {"EncodingLocale", "de;touch /tmp/x", false, ""},
      {"DeleteAfterUploadDelay", "-3 days", true, "-3 days"},
      {"DeleteAfterUploadDelay", "-3 days'); DROP TABLE x", false, ""},
      // Never from the service.
      {"OAuthTokenUrl", origin + "/o/oauth2/token", false, ""},
      {"RequestEmailURL", origin + "/userinfo/email", false, ""},
      {"OAuthClientIdentifier", "someone-else", false, ""},
      {"ProgrammaticOauthUrl", origin + "/o/oauth2/programmatic_auth", false, ""},
      {"BrowserOauthUrl", origin + "/o/oauth2/auth", false, ""},
      {"OAuthScopes", "https://elsewhere.example/auth/everything", false, ""},
      {"LoginPageTimeoutSeconds", "1", false, ""},
      {"OAuthClientSecret", "secret", false, ""},
      {"ConnectivityTestUrl", origin + "/", false, ""},
      {"CrashReportUrl", origin + "/crash", false, ""},
      {"EnableDebugCurl", "1", false, ""},
      {"DisableInvalidAddressChecking", "1", false, ""},
      {"MusicWebappUrl", origin + "/music/listen", false, ""},
      {"MainWebHost", "elsewhere.example", false, ""},
      {"HelpCentreHost", "elsewhere.example", false, ""},
      {"StoreHost", "elsewhere.example", false, ""},
      {"SomethingNew", "1", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key + " = " + row.value);
    TraceCapture traces;
    // A copy, because the filter may rewrite the value it is given.
    std::string value = row.value;
    EXPECT_EQ(row.admitted, OverrideKeys::AdmitFromService(row.key, value));
    if (row.admitted) {
      EXPECT_EQ(row.stored, value);
    } else {
      // Each refusal leaves exactly one trace naming the key.
      ASSERT_EQ(1u, traces.Count(row.key));
      if (!row.value.empty()) {
        // The refused value itself never reaches the log; an empty value is skipped because it
        // would match every trace.
        EXPECT_EQ(0u, traces.Count(row.value)) << "a refused value was logged";
      }
    }
  }
}

// The service's collection reaches the store only through the filter, at
// its priority; the local file's values stay.
TEST(OverrideKeysTest, TheServiceCollectionIsFiltered) {
  // The OAuthTokenUrl refusal in the collection below is expected.
  ExpectedErrors refused("The service's value of ");
  TempFolder folder;
  ConfigManager config;
  config.setUserFolder(folder.Path().c_str());
  config.initUserPreferences();
  // A local value of 2 at high priority, which the service's 3 at medium priority must not
  // displace.
  config.SetOverrideConfigInt("SampleUploadThreads", 4, 2, OverrideConfigValue::HIGH_PRIORITY);

  OverrideConfigValueCollection collection;
  auto add = [&collection](const char* key, const std::string& value) {
    OverrideConfigValue* element = collection.add_value();
    element->set_key(key);
    element->set_value(value);
  };
  // Refused outright, so the getter below falls back to its default of "unset".
  add("OAuthTokenUrl", "https://elsewhere.example/token");
  // Admitted but clamped, and read back as 8.
  add("MusicUploadThreads", "500");
  add("SampleUploadThreads", "3");
  add("EnableDeleteAfterUpload", "1");
  config.ApplyOverrideConfig(collection, OverrideConfigValue::MEDIUM_PRIORITY);

  std::string value;
  config.GetOverrideConfigString("OAuthTokenUrl", "unset", &value);
  EXPECT_EQ("unset", value);
  EXPECT_EQ(8, config.GetOverrideConfigInt("MusicUploadThreads", 2));
  // Still the local 2: the service's 3 arrived at a lower priority.
  EXPECT_EQ(2, config.GetOverrideConfigInt("SampleUploadThreads", 4));
  EXPECT_TRUE(config.GetOverrideConfigBool("EnableDeleteAfterUpload", false));

  // A single service value goes through the same filter, and the return value reports whether it
  // was admitted.
  EXPECT_FALSE(config.SetServiceOverride("RequestEmailURL", "https://elsewhere.example/", 300));
  EXPECT_TRUE(config.SetServiceOverride("EnableAnalytics", "1", 300));
  EXPECT_TRUE(config.GetOverrideConfigBool("EnableAnalytics", false));
}

}  // namespace
