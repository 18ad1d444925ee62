// Run-once initialisation of the runtime's lazily created globals.
#ifndef KORVANE_WYREFORM_STUBS_ONCE_H
#define KORVANE_WYREFORM_STUBS_ONCE_H

#include <pthread.h>

namespace korvane {
namespace wyreform {

typedef pthread_once_t WyreformOnceType;

#define WYREFORM_DECLARE_ONCE(NAME) \
  ::korvane::wyreform::WyreformOnceType NAME = PTHREAD_ONCE_INIT

// The first caller runs `init_func`; concurrent callers wait until it has
// finished; later callers return at once.
inline void OnceInit(WyreformOnceType* once, void (*init_func)()) {
  pthread_once(once, init_func);
}

}  // namespace wyreform
}  // namespace korvane

#endif
