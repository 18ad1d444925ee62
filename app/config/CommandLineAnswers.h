#ifndef BRELLOW_APP_CONFIG_COMMANDLINEANSWERS_H
#define BRELLOW_APP_CONFIG_COMMANDLINEANSWERS_H

// Answers "-v" (the version on standard output, status 0) and "-h" (status
// -1) as ConfigManager::Init would, ending the process; returns otherwise.
// Program entry calls it first, so that both answer in the foreground and
// before anything logs.
void AnswerVersionOrUsage(int argc, char** argv);

#endif
