#ifndef BRELLOW_CORE_ACCOUNTMANAGER_ACCOUNTSESSION_H
#define BRELLOW_CORE_ACCOUNTMANAGER_ACCOUNTSESSION_H

#include "Core/AccountManager/AccountSessionSignals.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include "Shared/QelThread/EventLoopProcessor.h"
#include "Shared/QelThread/QelTimer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Signs the user in and keeps the sign-in alive, on a thread of its own. A
// sign-in is a small state machine, one request per step: obtain the tokens
// (for an authorisation code of the sign-in page, or with the stored refresh
// token), look up the account's e-mail address, authorise this machine with
// the service, fetch the client state. Its outcome goes out through
// AccountSessionSignals::loginAttemptComplete. Failed attempts of some
// kinds are repeated on a timer with a growing, jittered delay; an
// authentication failure of any request of the engine renews the token at
// most once per successful sign-in.
//
// The user interface calls Logout, IsLoggedIn, IsLoginInProgress,
// GetLastLoginResult, performClientState and DeleteUploadRequestedTracks
// directly from its own thread, while a sign-in may be running: the fields
// these share with the session's thread are guarded by one mutex. A Logout
// abandons a running or pending attempt, which then reports nothing.
// performClientState and DeleteUploadRequestedTracks are blocking HTTPS
// exchanges (seconds, up to the transfer layer's time-outs): a window calls
// them from a worker thread, never from its event loop.
class AccountSession : public EventLoopProcessor {
 public:
  using LoginResult = AccountSessionSignals::LoginResult;

  // The step pumpStateMachine takes next.
  enum State {
    STATE_IDLE = 0,
    STATE_EXCHANGE_CODE = 1,
    STATE_REFRESH_TOKEN = 2,
    STATE_REQUEST_EMAIL = 3,
    STATE_AUTHORIZE_MACHINE = 5,
    STATE_CLIENT_STATE = 6,
    STATE_LOGGED_IN = 7
  };

  // The relogin delay grows up to this many seconds.
  static constexpr int kMaxReloginDelaySeconds = 3600;
  // An authentication failure renews the token only this long after a
  // successful sign-in.
  static constexpr int64_t kAuthFailureGraceMs = 30000;

  AccountSession();
  // Ends the processor's thread first, so nothing runs while it goes.
  ~AccountSession() override;

  virtual void Logout();
  virtual bool canReconnect();
  virtual void OnLoggedIn();
  virtual void OnAttemptComplete(LoginResult result);
  virtual void onAuthenticationFailed();
  virtual void OnScheduleRelogin();
  virtual void HandleReconnect();
  virtual bool ShouldRetryConnectionFailure(LoginResult result, int attemptCount);

  void onLoginWithAuthCode(const std::string& code);
  void onLoginWithRefreshToken();

  bool IsLoggedIn();
  // An attempt is running: not signed in, not idle, no relogin waiting.
  bool IsLoginInProgress();
  LoginResult GetLastLoginResult();

  // The machine authorisation: moves the state from STATE_AUTHORIZE_MACHINE
  // to STATE_CLIENT_STATE when it succeeds.
  LoginResult performUpAuth();
  // Stores the account's limits and counts and the service's override
  // values; completes a sign-in in STATE_CLIENT_STATE. Blocks for one HTTPS
  // exchange: the session's thread, or a worker thread of the user
  // interface, never its event loop.
  LoginResult performClientState();
  // Asks the service to forget the tracks whose upload it had requested.
  // Blocks for one HTTPS exchange: a worker thread, never an event loop.
  bool DeleteUploadRequestedTracks();

  // The delay after `delaySeconds`: between it and three times it, drawn
  // at random, until it reaches kMaxReloginDelaySeconds, where it stays.
  static int NextReloginDelay(int delaySeconds);

 protected:
  // The monotonic clock of the sign-in's age, in milliseconds.
  virtual int64_t NowMs();
  // How many milliseconds one second of relogin delay lasts.
  void SetReloginSecondMs(uint32_t milliseconds) { _reloginSecondMs = milliseconds; }

 private:
  class StaleReloginDrop;

  void Login(State state);
  void runLoginAttempt(uint64_t generation);
  LoginResult pumpStateMachine();
  LoginResult performTokenExchange();
  LoginResult performRefreshTokenExchange();
  LoginResult performRequestEmail();
  void reconnectSequence(QelTimerBase& timer);
  void resetServerLimits();

  State state();
  // Moves the running attempt on; nothing once a Logout abandoned it.
  void moveTo(State next);
  // Whether a Logout came after the running attempt began.
  bool abandoned();
  void deleteReloginTimer();
  // Deletes a relogin timer that a Logout made stale.
  void dropStaleRelogin();

  std::unique_ptr<ConnectorGroup<AccountSession> > _connectors;

  // Used on the session's thread only.
  std::unique_ptr<QelTimer<AccountSession> > _reloginTimer;
  uint64_t _reloginTimerGeneration;
  bool _userInitiated;
  int _attemptCount;
  QelUtf8String _lastLoginUser;
  // Monotonic milliseconds of the last successful sign-in, -1 before one.
  int64_t _lastLoginMs;
  std::string _authorizationCode;
  int _reloginDelay;
  bool _authFailureHandled;
  uint32_t _reloginSecondMs;

  // Shared with the user interface's thread, under _mutex.
  std::mutex _mutex;
  QelUtf8String _uploaderIdentifier;
  QelUtf8String _unhashedMachineIdentifier;
  QelUtf8String _hashedMachineIdentifier;
  LoginResult _lastResult;
  State _state;
  bool _reloginPending;
  // Counts the Logouts; an attempt belongs to the count it began in.
  uint64_t _generation;
  uint64_t _attemptGeneration;
};

#endif
