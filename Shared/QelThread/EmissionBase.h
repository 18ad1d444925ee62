#ifndef BRELLOW_SHARED_QELTHREAD_EMISSIONBASE_H
#define BRELLOW_SHARED_QELTHREAD_EMISSIONBASE_H

#include <atomic>
#include <cstddef>

class ConnectorBaseImpl;
class ConnectorCall;
struct ConnectorRef;

// One emission's arguments, copied once and shared by every call it makes.
// The emission also holds its calls, side by side in one block, so an
// emission to many receivers allocates twice, not once per receiver. It is
// deleted when its count falls to 0: the emitter's reference, held until
// the calls are queued, and one per call not yet destroyed.
class EmissionBase {
 public:
  EmissionBase();
  // Frees the block of calls, which are all destroyed by then.
  virtual ~EmissionBase();
  EmissionBase(const EmissionBase&) = delete;
  EmissionBase& operator=(const EmissionBase&) = delete;

  virtual void Deliver(ConnectorBaseImpl& connector) = 0;

  void AddReference();
  // The count left; the caller deletes the emission at 0.
  int RemoveReference();

  // Room for `count` calls; called once, before the first MakeCall.
  void ReserveCalls(size_t count);
  // A call of this emission to `record`, holding a reference to it.
  ConnectorCall* MakeCall(ConnectorRef* record);

 private:
  std::atomic<int> _refCount;
  void* _callBlock;
  size_t _callCapacity;
  size_t _callCount;
};

#endif
