#include "app/config/ConfigManager.h"

int main(int argc, char** argv) {
  TheConfig = new ConfigManager();
  TheConfig->Init(argc, argv);
  delete TheConfig;
  TheConfig = nullptr;
  return 0;
}
