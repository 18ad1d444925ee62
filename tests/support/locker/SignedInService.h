#ifndef BRELLOW_TESTS_SUPPORT_LOCKER_SIGNEDINSERVICE_H
#define BRELLOW_TESTS_SUPPORT_LOCKER_SIGNEDINSERVICE_H

#include <string>

class LockerService;

// What a benchmark driver does first: starts the local test service in the
// engine test configuration's folders, loads that configuration and stores
// a fresh access token of the service as the program's. Answers the token;
// empty, with the reason on stderr, when the service does not start.
std::string StartSignedInService(LockerService& locker);

#endif
