/*
 * Keeps the single process-wide resolver pointer in an atomic, so Install and Installed can run on
 * different threads without a lock.
 */
#include "Core/HttpClients/ProxyResolver.h"

#include <atomic>

namespace {

std::atomic<ProxyResolver*> gResolver{nullptr};

}  // namespace

void ProxyResolver::Install(ProxyResolver* resolver) { gResolver.store(resolver); }

ProxyResolver* ProxyResolver::Installed() { return gResolver.load(); }
