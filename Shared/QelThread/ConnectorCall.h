#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORCALL_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORCALL_H

#include "Shared/QelThread/Callable.h"

#include <cstddef>

struct ConnectorRef;
class EmissionBase;

// One delivery of one emission to one receiver, queued on the receiver's
// loop. Destroying it, run or unrun, releases its hold on the receiver's
// record; giving back its memory, which lies in its emission's block of
// calls, releases its hold on the emission.
class ConnectorCall : public Callable {
 public:
  ~ConnectorCall() override;

  // Does nothing when the receiver disconnected after the call was queued.
  void Execute() override;

  ConnectorRef* GetConnectorRef() const { return _connectorRef; }
  EmissionBase* GetEmission() const { return _emission; }

  // The block of `count` calls an emission holds, and its release.
  static void* AllocateBlock(size_t count);
  static void FreeBlock(void* block);
  // A call built in place `index` of `block`.
  static ConnectorCall* Place(void* block, size_t index, ConnectorRef* connectorRef, EmissionBase* emission);

  // What `delete` of a call gives back: its place in the block.
  static void operator delete(void* memory);

 private:
  ConnectorCall(ConnectorRef* connectorRef, EmissionBase* emission)
      : _connectorRef(connectorRef), _emission(emission) {}
  // Calls are only ever built in a block.
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void*, void*) {}

  ConnectorRef* _connectorRef;
  EmissionBase* _emission;
};

#endif
