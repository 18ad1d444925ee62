#include "app/config/OverrideKeys.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

enum class Kind {
  // A decimal number; the service's value is held within [min, max].
  kNumber,
  // A number read as false when 0; the service's value is stored as 0 or 1.
  kSwitch,
  // Text; the service's value only of `chars`, at most `max` bytes.
  kText,
  // A path on the build's service host (BRELLOW_SERVICE_ORIGIN).
  kServiceAddress,
  // A path on the build's identity host (BRELLOW_IDENTITY_ORIGIN).
  kIdentityAddress,
  // An address (or a host) written out in full.
  kOtherAddress,
};

struct Entry {
  const char* key;
  Kind kind;
  // The built-in value; for the two host-relative kinds, the path.
  const char* value;
  // Whether the service may set it, and within what.
  bool service;
  int64_t min;
  int64_t max;
  const char* chars;
};

const char kDigits[] = "0123456789";

// clang-format off
const Entry kEntries[] = {
    // The music service's endpoints, each answering one serialised request
    // with one UploadResponse unless noted.
    {"AuthorizationUrl", Kind::kServiceAddress, "/upzk/upauth", true, 0, 0, nullptr},
    {"ClientStateUrl", Kind::kServiceAddress, "/upzk/clientstate", true, 0, 0, nullptr},
    {"DeleteUploadRequestedUrl", Kind::kServiceAddress, "/upzk/deleteuploadrequested", true, 0, 0, nullptr},
    {"MetadataUploadUrl", Kind::kServiceAddress, "/upzk/metadata", true, 0, 0, nullptr},
    {"PlaylistUploadUrl", Kind::kServiceAddress, "/upzk/playlists", true, 0, 0, nullptr},
    {"PlaylistEntryUploadUrl", Kind::kServiceAddress, "/upzk/playlistentries", true, 0, 0, nullptr},
    {"SampleUploadUrl", Kind::kServiceAddress, "/upzk/sample", true, 0, 0, nullptr},
    {"UploadStateUrl", Kind::kServiceAddress, "/upzk/uploadstate", true, 0, 0, nullptr},
    {"GetJobsUrl", Kind::kServiceAddress, "/upzk/getjobs", true, 0, 0, nullptr},
    // A page of the user's tracks; 304 when nothing is new.
    {"MusicDownloadExportIdsUrl", Kind::kServiceAddress, "/music/exportids", true, 0, 0, nullptr},
    // The resumable audio upload's session request (JSON).
    {"MusicUploadUrlv2", Kind::kServiceAddress, "/uploadzk/hollinagent", true, 0, 0, nullptr},
    // Where a track's download address is asked for (JSON).
    {"MusicDownloadExportUrl", Kind::kServiceAddress, "/music/export", true, 0, 0, nullptr},
    {"AnalyticsUrl", Kind::kServiceAddress, "/quilmlog/log", true, 0, 0, nullptr},
    // The identity provider gets the user's credentials: only the build or
    // the local override file may move it, never the service.
    {"OAuthTokenUrl", Kind::kIdentityAddress, "/o/oauth2/token", false, 0, 0, nullptr},
    {"RequestEmailURL", Kind::kIdentityAddress, "/userinfo/email?alt=json", false, 0, 0, nullptr},
    // The sign-in pages: the one shown in the sign-in window, which hands
    // the code over in a cookie, and the one the desktop browser opens.
    {"ProgrammaticOauthUrl", Kind::kIdentityAddress, "/o/oauth2/programmatic_auth", false, 0, 0, nullptr},
    {"BrowserOauthUrl", Kind::kIdentityAddress, "/o/oauth2/auth", false, 0, 0, nullptr},
    // What the sign-in asks access to: the music locker and the account's
    // e-mail address, joined by "+" as the query item carries them.
    {"OAuthScopes", Kind::kText,
     "https://www.korvaneapis.com/auth/brellow+https://www.korvaneapis.com/auth/userinfo.email", false, 0, 0,
     nullptr},
    // A public web site on plain HTTP, asked whether the network is up.
    {"ConnectivityTestUrl", Kind::kOtherAddress, "http://connectivity.korvane.com/", false, 0, 0, nullptr},
    // A host reachable on TCP port 80 through the machine's usual route.
    {"ReachabilityHost", Kind::kOtherAddress, "connectivity.korvane.com", false, 0, 0, nullptr},
    {"CrashReportUrl", Kind::kOtherAddress, ConfigManager::kDefaultCrashReportUrl, false, 0, 0, nullptr},
    // The pages the user interface opens in the desktop's browser: the web
    // app, and the help, policy and terms pages on their hosts.
    {"MusicWebappUrl", Kind::kOtherAddress, "http://music.korvane.com/music/listen", false, 0, 0, nullptr},
    {"MainWebHost", Kind::kOtherAddress, "www.korvane.com", false, 0, 0, nullptr},
    {"HelpCentreHost", Kind::kOtherAddress, "support.korvane.com", false, 0, 0, nullptr},
    {"StoreHost", Kind::kOtherAddress, "store.korvane.com", false, 0, 0, nullptr},

    // Retries and threads.
    {"ExponentialRetryStartSeconds", Kind::kNumber, "5", true, 1, 3600, nullptr},
    {"ExponentialRetryMaxSeconds", Kind::kNumber, "3300", true, 1, 86400, nullptr},
    {"MusicUploadThreads", Kind::kNumber, "2", true, 1, 8, nullptr},
    {"SampleUploadThreads", Kind::kNumber, "4", true, 1, 8, nullptr},
    {"MusicDownloadThreads", Kind::kNumber, "1", true, 1, 8, nullptr},
    {"MusicUploadBandwidthPriority", Kind::kNumber, "1", true, 1, 100, nullptr},
    {"SampleUploadBandwidthPriority", Kind::kNumber, "1", true, 1, 100, nullptr},
    {"TickleIncrement", Kind::kNumber, "30", true, 1, 3600, nullptr},
    {"TickleMaxInterval", Kind::kNumber, "1800", true, 1, 86400, nullptr},
    // A transfer that moves no byte for this long has stalled and fails as
    // a time-out; a local choice only.
    {"TransferStallSeconds", Kind::kNumber, "60", false, 1, 3600, nullptr},
    // Scanning.
    {"MaxScanDelta", Kind::kNumber, "32", true, 1, 1024, nullptr},
    {"RescanIntervalSeconds", Kind::kNumber, "30", true, 5, 86400, nullptr},
    {"RescanIntervalRootsSeconds", Kind::kNumber, "5", true, 1, 3600, nullptr},
    {"CrashRetryAttemptCount", Kind::kNumber, "3", true, 1, 100, nullptr},
    {"NewRetryOverlimitTracksGeneration", Kind::kNumber, "0", true, 0, INT_MAX, nullptr},
    // An SQLite date modifier such as "-7 days", checked again where used.
    {"DeleteAfterUploadDelay", Kind::kText, "-7 days", true, 0, 32, "+-0123456789 abcdefghijklmnopqrstuvwxyz"},
    // A locale name for tag texts of unknown encoding.
    {"EncodingLocale", Kind::kText, "", true, 0, 64,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.@-"},
    // Features.
    {"AdditionalMetadataParsing", Kind::kSwitch, "1", true, 0, 0, nullptr},
    {"EnableAnalytics", Kind::kSwitch, "0", true, 0, 0, nullptr},
    {"EnableAppleLosslessSupport", Kind::kSwitch, "1", true, 0, 0, nullptr},
    {"EnableDeleteAfterUpload", Kind::kSwitch, "0", true, 0, 0, nullptr},
    {"EnableGapless", Kind::kSwitch, "0", true, 0, 0, nullptr},
    {"EnableM4aUploads", Kind::kSwitch, "0", true, 0, 0, nullptr},
    {"EnableM4p", Kind::kSwitch, "0", true, 0, 0, nullptr},
    // The sign-in window: its minimum height, and how long one of its pages
    // may take to load before the attempt counts as failed.
    {"LoginBrowserMinHeight", Kind::kNumber, "625", false, 0, 0, nullptr},
    {"LoginPageTimeoutSeconds", Kind::kNumber, "60", false, 0, 0, nullptr},
    // Transfer logs can hold the account's token: a local choice only.
    {"EnableDebugCurl", Kind::kSwitch, "0", false, 0, 0, nullptr},
    // Lets a virtual machine's network adapter count as the machine's own
    // for its identity: a local choice only.
    {"DisableInvalidAddressChecking", Kind::kSwitch, "0", false, 0, 0, nullptr},
    // The OAuth client values ("OAuthClientIdentifier", "OAuthClientSecret")
    // are the sign-in's build settings; the service never sets them, so
    // they are absent here like every other key it may not set.
};
// clang-format on

const Entry* Find(const std::string& key) {
  for (const Entry& entry : kEntries) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

std::string DefaultOf(const Entry& entry) {
  switch (entry.kind) {
    case Kind::kServiceAddress:
      return std::string(BRELLOW_SERVICE_ORIGIN) + entry.value;
    case Kind::kIdentityAddress:
      return std::string(BRELLOW_IDENTITY_ORIGIN) + entry.value;
    default:
      return entry.value;
  }
}

std::string Current(const Entry& entry) {
  std::string fallback = DefaultOf(entry);
  if (TheConfig == nullptr) return fallback;
  std::string value;
  TheConfig->GetOverrideConfigString(entry.key, fallback.c_str(), &value);
  return value;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::string();
  std::string result(text);
  curl_free(text);
  return result;
}

// False for a text that is no absolute URL.
bool OriginOf(const std::string& text, Origin& origin) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  origin.scheme = Part(url.get(), CURLUPART_SCHEME, 0);
  origin.host = Part(url.get(), CURLUPART_HOST, 0);
  origin.port = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return !origin.host.empty();
}

bool SameOrigin(const Origin& left, const Origin& right) {
  return strcasecmp(left.scheme.c_str(), right.scheme.c_str()) == 0 &&
         strcasecmp(left.host.c_str(), right.host.c_str()) == 0 && left.port == right.port;
}

// A whole decimal number, sign allowed; one too long for 64 bits reads as
// the extreme of its sign, which any range then holds.
bool ParseNumber(const std::string& text, int64_t& number) {
  size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
  if (text.size() <= digits || text.find_first_not_of(kDigits, digits) != std::string::npos) return false;
  long long value = strtoll(text.c_str(), nullptr, 10);
  number = static_cast<int64_t>(value);
  return true;
}

bool Refuse(const std::string& key) {
  QEL_TRACE(QEL_TRACE_ERROR, "The service's value of %s is refused", key.c_str());
  return false;
}

}  // namespace

std::string OverrideKeys::Default(const std::string& key) {
  const Entry* entry = Find(key);
  return entry != nullptr ? DefaultOf(*entry) : std::string();
}

std::string OverrideKeys::GetString(const std::string& key) {
  const Entry* entry = Find(key);
  QEL_ASSERT(entry != nullptr);
  return entry != nullptr ? Current(*entry) : std::string();
}

int OverrideKeys::GetInt(const std::string& key) {
  const Entry* entry = Find(key);
  QEL_ASSERT(entry != nullptr);
  if (entry == nullptr) return 0;
  int fallback = atoi(entry->value);
  return TheConfig != nullptr ? TheConfig->GetOverrideConfigInt(key, fallback) : fallback;
}

bool OverrideKeys::GetBool(const std::string& key) {
  const Entry* entry = Find(key);
  QEL_ASSERT(entry != nullptr);
  if (entry == nullptr) return false;
  bool fallback = atoi(entry->value) != 0;
  return TheConfig != nullptr ? TheConfig->GetOverrideConfigBool(key, fallback) : fallback;
}

bool OverrideKeys::IsAddress(const std::string& key) {
  const Entry* entry = Find(key);
  return entry != nullptr && (entry->kind == Kind::kServiceAddress || entry->kind == Kind::kIdentityAddress ||
                              entry->kind == Kind::kOtherAddress);
}

bool OverrideKeys::IsServiceAddress(const std::string& key) {
  const Entry* entry = Find(key);
  return entry != nullptr && entry->kind == Kind::kServiceAddress;
}

bool OverrideKeys::HttpsOnServiceHost(const std::string& url, bool orIdentity) {
  Origin target;
  if (!OriginOf(url, target) || strcasecmp(target.scheme.c_str(), "https") != 0) return false;
  for (const Entry& entry : kEntries) {
    if (entry.kind != Kind::kServiceAddress && !(orIdentity && entry.kind == Kind::kIdentityAddress)) continue;
    Origin origin;
    if (OriginOf(Current(entry), origin) && SameOrigin(origin, target)) return true;
  }
  return false;
}

bool OverrideKeys::AdmitFromService(const std::string& key, std::string& value) {
  const Entry* entry = Find(key);
  if (entry == nullptr || !entry->service) return Refuse(key);
  switch (entry->kind) {
    case Kind::kNumber: {
      int64_t number;
      if (!ParseNumber(value, number)) return Refuse(key);
      int64_t held = std::min(std::max(number, entry->min), entry->max);
      if (held != number)
        QEL_TRACE(QEL_TRACE_WARNING, "The service's value of %s is held within %lld..%lld", key.c_str(),
                  static_cast<long long>(entry->min), static_cast<long long>(entry->max));
      value = std::to_string(held);
      return true;
    }
    case Kind::kSwitch: {
      int64_t number;
      if (!ParseNumber(value, number)) return Refuse(key);
      value = number != 0 ? "1" : "0";
      return true;
    }
    case Kind::kText:
      if (value.size() > static_cast<size_t>(entry->max) ||
          value.find_first_not_of(entry->chars) != std::string::npos)
        return Refuse(key);
      return true;
    case Kind::kServiceAddress:
      if (!HttpsOnServiceHost(value, false)) return Refuse(key);
      return true;
    case Kind::kIdentityAddress:
    case Kind::kOtherAddress:
      break;
  }
  return Refuse(key);
}
