/*
 * Defines the sign-in signals declared in the header, as namespace-scope objects living for the
 * whole program.
 */
#include "Core/AccountManager/AccountSessionSignals.h"

namespace AccountSessionSignals {

Signal0 reloginRequested;
Signal1<std::string> loginWithAuthCode;
Signal0 loginWithRefreshToken;
Signal2<LoginResult, bool> loginAttemptComplete;

}  // namespace AccountSessionSignals
