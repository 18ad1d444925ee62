/*
 * Reads service addresses from the OverrideKeys table and refuses keys that do not name an
 * address. Also turns the ReachabilityHost value into a host and a port, checking the text first.
 */
#include "Core/HttpClients/ServiceAddresses.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/OverrideKeys.h"

std::string ServiceAddresses::Get(const char* key) {
  // The IsAddress guard keeps this lookup from returning other override values. Such a key gives
  // an empty string.
  return OverrideKeys::IsAddress(key) ? OverrideKeys::GetString(key) : std::string();
}

std::string ServiceAddresses::Default(const char* key) {
  return OverrideKeys::IsAddress(key) ? OverrideKeys::Default(key) : std::string();
}

// The two checks differ only in the flag: false allows just the music service's origins, true also
// allows the identity provider's.
bool ServiceAddresses::OnServiceHost(const std::string& url) { return OverrideKeys::HttpsOnServiceHost(url, false); }

bool ServiceAddresses::MayCarryBearer(const std::string& url) { return OverrideKeys::HttpsOnServiceHost(url, true); }

bool ServiceAddresses::GetReachabilityHost(std::string& host, unsigned short& port) {
  std::string value = Get("ReachabilityHost");
  if (SplitHostAndPort(value, 80, host, port)) return true;
  QEL_TRACE(QEL_TRACE_ERROR, "ReachabilityHost <%s> is not a host with an optional :port", value.c_str());
  return false;
}

bool ServiceAddresses::SplitHostAndPort(const std::string& text, unsigned short defaultPort, std::string& host,
                                        unsigned short& port) {
  size_t colon = text.find(':');
  // With no colon, substr takes the whole text. Only the first colon counts, so "a:b:443" puts
  // "b:443" into the port digits and fails.
  std::string name = text.substr(0, colon);
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Bytes up to the space and DEL are refused. Bytes above 0x7f pass.
    if (c <= ' ' || c == 0x7f) return false;
  }
  unsigned long number = defaultPort;
  if (colon != std::string::npos) {
    std::string digits = text.substr(colon + 1);
    // Five digits at most keeps stoul far from its range limit. "host:99999" still parses and then
    // fails the range check below, and so does "host:0".
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    number = std::stoul(digits);
    if (number == 0 || number > 65535) return false;
  }
  // The outputs are written only on success.
  host = name;
  port = static_cast<unsigned short>(number);
  return true;
}
