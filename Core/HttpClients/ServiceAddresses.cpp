#include "Core/HttpClients/ServiceAddresses.h"

#include "app/config/ConfigManager.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstring>
#include <memory>

namespace {

struct Address {
  const char* key;
  const char* defaultValue;
  // The token goes to this address's origin.
  bool bearer;
};

const Address kAddresses[] = {
    {"AuthorizationUrl", "https://locker.korvane.com/upzk/upauth", true},
    {"ClientStateUrl", "https://locker.korvane.com/upzk/clientstate", true},
    {"DeleteUploadRequestedUrl", "https://locker.korvane.com/upzk/deleteuploadrequested", true},
    {"MetadataUploadUrl", "https://locker.korvane.com/upzk/metadata", true},
    {"PlaylistUploadUrl", "https://locker.korvane.com/upzk/playlists", true},
    {"PlaylistEntryUploadUrl", "https://locker.korvane.com/upzk/playlistentries", true},
    {"SampleUploadUrl", "https://locker.korvane.com/upzk/sample", true},
    {"UploadStateUrl", "https://locker.korvane.com/upzk/uploadstate", true},
    {"GetJobsUrl", "https://locker.korvane.com/upzk/getjobs", true},
    {"MusicUploadUrlv2", "https://locker.korvane.com/uploadzk/hollinagent", true},
    {"MusicDownloadExportIdsUrl", "https://locker.korvane.com/music/exportids", true},
    {"MusicDownloadExportUrl", "https://locker.korvane.com/music/export", true},
    {"AnalyticsUrl", "https://locker.korvane.com/quilmlog/log", true},
    {"OAuthTokenUrl", "https://accounts.korvane.com/o/oauth2/token", true},
    {"RequestEmailURL", "https://accounts.korvane.com/userinfo/email?alt=json", true},
    // A public web site on plain HTTP, asked whether the network is up.
    {"ConnectivityTestUrl", "http://connectivity.korvane.com/", false},
    // A host reachable on TCP port 80 through the machine's usual route.
    {"ReachabilityHost", "connectivity.korvane.com", false},
};

const Address* Find(const char* key) {
  if (key == nullptr) return nullptr;
  for (const Address& address : kAddresses) {
    if (strcmp(address.key, key) == 0) return &address;
  }
  return nullptr;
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

}  // namespace

std::string ServiceAddresses::Get(const char* key) {
  const Address* address = Find(key);
  if (address == nullptr) return std::string();
  std::string value;
  if (TheConfig == nullptr) return address->defaultValue;
  TheConfig->GetOverrideConfigString(address->key, address->defaultValue, &value);
  return value;
}

bool ServiceAddresses::MayCarryBearer(const std::string& url) {
  Origin target;
  if (!OriginOf(url, target) || strcasecmp(target.scheme.c_str(), "https") != 0) return false;
  for (const Address& address : kAddresses) {
    Origin origin;
    if (address.bearer && OriginOf(Get(address.key), origin) && SameOrigin(origin, target)) return true;
  }
  return false;
}
