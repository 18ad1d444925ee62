#include "app/config/ConfigManager.h"
#include "app/shell/WyreformLogForwarder.h"

int main(int argc, char** argv) {
  InstallWyreformLogForwarder();
  TheConfig = new ConfigManager();
  TheConfig->Init(argc, argv);
  delete TheConfig;
  TheConfig = nullptr;
  return 0;
}
