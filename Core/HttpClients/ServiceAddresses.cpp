#include "Core/HttpClients/ServiceAddresses.h"

#include "app/config/ConfigManager.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstring>
#include <memory>

namespace {

enum class Owner {
  // The music service: its default host is BRELLOW_SERVICE_ORIGIN.
  kService,
  // The identity provider: its default host is BRELLOW_IDENTITY_ORIGIN.
  kIdentity,
  // Anything else: the default is written out in full.
  kOther
};

struct Address {
  const char* key;
  Owner owner;
  // The path on the owner's host, or for kOther the whole address.
  const char* defaultPath;
  // The token goes to this address's origin.
  bool bearer;
};

const Address kAddresses[] = {
    // Serialised service messages, posted and answered by one UploadResponse.
    {"AuthorizationUrl", Owner::kService, "/upzk/upauth", true},
    {"ClientStateUrl", Owner::kService, "/upzk/clientstate", true},
    {"DeleteUploadRequestedUrl", Owner::kService, "/upzk/deleteuploadrequested", true},
    {"MetadataUploadUrl", Owner::kService, "/upzk/metadata", true},
    {"PlaylistUploadUrl", Owner::kService, "/upzk/playlists", true},
    {"PlaylistEntryUploadUrl", Owner::kService, "/upzk/playlistentries", true},
    {"SampleUploadUrl", Owner::kService, "/upzk/sample", true},
    {"UploadStateUrl", Owner::kService, "/upzk/uploadstate", true},
    {"GetJobsUrl", Owner::kService, "/upzk/getjobs", true},
    {"MusicDownloadExportIdsUrl", Owner::kService, "/music/exportids", true},
    // The resumable audio upload's session request.
    {"MusicUploadUrlv2", Owner::kService, "/uploadzk/hollinagent", true},
    // Where a track's download address is asked for.
    {"MusicDownloadExportUrl", Owner::kService, "/music/export", true},
    {"AnalyticsUrl", Owner::kService, "/quilmlog/log", true},
    {"OAuthTokenUrl", Owner::kIdentity, "/o/oauth2/token", true},
    {"RequestEmailURL", Owner::kIdentity, "/userinfo/email?alt=json", true},
    // A public web site on plain HTTP, asked whether the network is up.
    {"ConnectivityTestUrl", Owner::kOther, "http://connectivity.korvane.com/", false},
    // A host reachable on TCP port 80 through the machine's usual route.
    {"ReachabilityHost", Owner::kOther, "connectivity.korvane.com", false},
};

const Address* Find(const char* key) {
  if (key == nullptr) return nullptr;
  for (const Address& address : kAddresses) {
    if (strcmp(address.key, key) == 0) return &address;
  }
  return nullptr;
}

std::string DefaultOf(const Address& address) {
  switch (address.owner) {
    case Owner::kService:
      return std::string(BRELLOW_SERVICE_ORIGIN) + address.defaultPath;
    case Owner::kIdentity:
      return std::string(BRELLOW_IDENTITY_ORIGIN) + address.defaultPath;
    case Owner::kOther:
      break;
  }
  return address.defaultPath;
}

std::string Current(const Address& address) {
  std::string fallback = DefaultOf(address);
  if (TheConfig == nullptr) return fallback;
  std::string value;
  TheConfig->GetOverrideConfigString(address.key, fallback.c_str(), &value);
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

// Whether `url` is HTTPS on the origin of one of the addresses `counts`
// picks, as they are configured now.
template <class Predicate>
bool HttpsOnOriginOf(const std::string& url, Predicate counts) {
  Origin target;
  if (!OriginOf(url, target) || strcasecmp(target.scheme.c_str(), "https") != 0) return false;
  for (const Address& address : kAddresses) {
    Origin origin;
    if (counts(address) && OriginOf(Current(address), origin) && SameOrigin(origin, target)) return true;
  }
  return false;
}

}  // namespace

std::string ServiceAddresses::Get(const char* key) {
  const Address* address = Find(key);
  return address != nullptr ? Current(*address) : std::string();
}

std::string ServiceAddresses::Default(const char* key) {
  const Address* address = Find(key);
  return address != nullptr ? DefaultOf(*address) : std::string();
}

bool ServiceAddresses::IsServiceEndpoint(const char* key) {
  const Address* address = Find(key);
  return address != nullptr && address->owner == Owner::kService;
}

bool ServiceAddresses::OnServiceHost(const std::string& url) {
  return HttpsOnOriginOf(url, [](const Address& address) { return address.owner == Owner::kService; });
}

bool ServiceAddresses::MayCarryBearer(const std::string& url) {
  return HttpsOnOriginOf(url, [](const Address& address) { return address.bearer; });
}
