#ifndef QEL_EMISSION_BASE_H
#define QEL_EMISSION_BASE_H

class ConnectorBaseImpl;

// One emission's arguments, copied once and shared by every call it makes.
// The count belongs to the signal's list and changes only under its mutex.
class EmissionBase {
 public:
  EmissionBase() : _refCount(1) {}
  virtual ~EmissionBase();
  EmissionBase(const EmissionBase&) = delete;
  EmissionBase& operator=(const EmissionBase&) = delete;

  virtual void Deliver(ConnectorBaseImpl& connector) = 0;

  void AddReference();
  // The count left; the caller deletes the emission at 0.
  int RemoveReference();

 private:
  int _refCount;
};

#endif
