/*
 * Starts the local test service in the engine test configuration's folders, then loads that
 * configuration and stores the service's fresh access token as the program's current one. It
 * answers the token, or an empty string with the service's error on stderr when the start fails.
 */
#include "tests/support/locker/SignedInService.h"

#include "app/config/ConfigManager.h"
#include "tests/support/locker/EngineTestConfig.h"
#include "tests/support/locker/LockerService.h"

#include <cstdio>

std::string StartSignedInService(LockerService& locker) {
  EngineTestConfig& config = EngineTestConfig::Get();
  if (!locker.Start(config.ScratchFolder() + "/locker", config.DatabaseFolder(), config.ConfigFolder())) {
    fprintf(stderr, "%s\n", locker.Error().c_str());
    return std::string();
  }
  // This runs only after a successful start, so a failed start returns before the configuration is
  // loaded or any token is stored.
  config.LoadConfig();
  const std::string token = locker.Control("tokens", Json::Value(Json::objectValue))["access_token"].asString();
  TheConfig->SetCurrentAccessToken(QelUtf8String(token.c_str()));
  return token;
}
