#include "Core/HttpClients/ServiceAddresses.h"

#include "app/config/OverrideKeys.h"

std::string ServiceAddresses::Get(const char* key) {
  return OverrideKeys::IsAddress(key) ? OverrideKeys::GetString(key) : std::string();
}

std::string ServiceAddresses::Default(const char* key) {
  return OverrideKeys::IsAddress(key) ? OverrideKeys::Default(key) : std::string();
}

bool ServiceAddresses::OnServiceHost(const std::string& url) { return OverrideKeys::HttpsOnServiceHost(url, false); }

bool ServiceAddresses::MayCarryBearer(const std::string& url) { return OverrideKeys::HttpsOnServiceHost(url, true); }
