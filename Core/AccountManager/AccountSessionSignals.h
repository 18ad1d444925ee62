#ifndef BRELLOW_CORE_ACCOUNTMANAGER_ACCOUNTSESSIONSIGNALS_H
#define BRELLOW_CORE_ACCOUNTMANAGER_ACCOUNTSESSIONSIGNALS_H

#include "Shared/QelThread/Signal0.h"
#include "Shared/QelThread/Signal1.h"
#include "Shared/QelThread/Signal2.h"

#include <string>

// The sign-in's cross-thread signals between the account session and the
// user interface. They exist before program entry and live until exit.
namespace AccountSessionSignals {

// The outcome of a sign-in attempt. Fixed to int: a result forced through
// the preference "ForceLoginResult" may be any number.
enum LoginResult : int {
  // Before the first attempt and after a sign-out; never emitted.
  LOGIN_NO_RESULT = -2,
  // Signed in; returned by a sign-in step: go on.
  LOGIN_OK = -1,
  LOGIN_NO_CONNECTION = 0,
  LOGIN_WRONG_CREDENTIALS = 2,
  LOGIN_UNEXPECTED_FAILURE = 5,
  // The account is not authorised for the service or not subscribed.
  LOGIN_ACCOUNT_NOT_ON_SERVICE = 8,
  LOGIN_TOO_MANY_ACCOUNTS_ON_MACHINE = 9,
  LOGIN_TOO_MANY_MACHINES_FOR_ACCOUNT = 10,
  LOGIN_TEMPORARY_SERVER_ERROR = 11,
  LOGIN_STORE_FAILED = 12,
  // The service's policy says abort.
  LOGIN_SERVICE_UNAVAILABLE = 13,
  LOGIN_NO_MACHINE_IDENTIFIER = 14,
  // The refresh token is gone or refused: the user signs in again.
  LOGIN_SIGN_IN_AGAIN = 15,
  LOGIN_SIGN_IN_AGAIN_AFTER_UPGRADE = 16,
  LOGIN_VERSION_TOO_OLD = 17,
  LOGIN_SECURE_CONNECTION_FAILED = 18
};

// A failed attempt is to be repeated (the session's own timer).
extern Signal0 reloginRequested;
// The sign-in page gave an authorisation code.
extern Signal1<std::string> loginWithAuthCode;
// Sign in with the stored refresh token.
extern Signal0 loginWithRefreshToken;
// After every attempt: its result, and whether another attempt follows.
extern Signal2<LoginResult, bool> loginAttemptComplete;

}  // namespace AccountSessionSignals

#endif
