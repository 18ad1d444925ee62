#include "Shared/QelBase/QelTrace.h"

int main(int /*argc*/, char** /*argv*/) {
  QEL_TRACE(QEL_TRACE_INFO, "Brellow starting");
  return 0;
}
