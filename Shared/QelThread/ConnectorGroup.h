#ifndef BRELLOW_SHARED_QELTHREAD_CONNECTORGROUP_H
#define BRELLOW_SHARED_QELTHREAD_CONNECTORGROUP_H

#include "Shared/QelThread/Connector0.h"
#include "Shared/QelThread/Connector1.h"
#include "Shared/QelThread/Connector1ByRef.h"
#include "Shared/QelThread/Connector2.h"
#include "Shared/QelThread/Connector2ValueAndRef.h"
#include "Shared/QelThread/ConnectorRefList.h"
#include "Shared/QelThread/Signal0.h"
#include "Shared/QelThread/Signal1.h"
#include "Shared/QelThread/Signal2.h"

#include <list>

class EventLoopInterface;

// A receiver's connections, all delivered on one loop (null: called on the
// emitting thread). The receiver destroys the group on its loop's thread, or
// after that loop has stopped, and before the members its methods use.
template <class T>
class ConnectorGroup {
 public:
  ConnectorGroup(T* owner, EventLoopInterface* eventLoop) : _owner(owner), _eventLoop(eventLoop) {}
  virtual ~ConnectorGroup() {
    for (Connector* connector : _connectors) delete connector;
    _connectors.clear();
  }
  ConnectorGroup(const ConnectorGroup&) = delete;
  ConnectorGroup& operator=(const ConnectorGroup&) = delete;

  // The member function's parameters choose how arguments arrive: by value
  // (a copy per receiver) or by const reference (the emission's own object).
  Connector* Connect(Signal0& signal, void (T::*method)()) {
    return Add(signal, new Connector0<T>(_eventLoop, _owner, method));
  }
  template <class A>
  Connector* Connect(Signal1<A>& signal, void (T::*method)(A)) {
    return Add(signal, new Connector1<T, A>(_eventLoop, _owner, method));
  }
  template <class A>
  Connector* Connect(Signal1<A>& signal, void (T::*method)(const A&)) {
    return Add(signal, new Connector1ByRef<T, A>(_eventLoop, _owner, method));
  }
  template <class A, class B>
  Connector* Connect(Signal2<A, B>& signal, void (T::*method)(A, B)) {
    return Add(signal, new Connector2<T, A, B>(_eventLoop, _owner, method));
  }
  template <class A, class B>
  Connector* Connect(Signal2<A, B>& signal, void (T::*method)(A, const B&)) {
    return Add(signal, new Connector2ValueAndRef<T, A, B>(_eventLoop, _owner, method));
  }

 private:
  Connector* Add(Signal& signal, ConnectorBaseImpl* connector) {
    signal.GetConnectorRefList()->AddConnector(connector);
    _connectors.push_back(connector);
    return connector;
  }

  std::list<Connector*> _connectors;
  T* _owner;
  EventLoopInterface* _eventLoop;
};

#endif
