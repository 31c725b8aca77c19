// Typed synchronous events.
#pragma once

#include <set>

namespace Morvane {

// Implemented by whoever wants events of type T.
template <class T>
class IEventListener {
 public:
  virtual ~IEventListener() = default;
  virtual void OnEvent(const T& event) = 0;
};

// Keeps listeners of T (not owned) and calls them in address order.
// Thread rules: add, remove and notify on one thread; a listener must not
// add or remove listeners of the same source from inside OnEvent.
template <class T>
class EventSource {
 public:
  virtual ~EventSource() = default;

  // Adding a listener that is already present changes nothing.
  void AddListener(IEventListener<T>* listener) { mListeners.insert(listener); }
  // Removing an absent listener changes nothing.
  void RemoveListener(IEventListener<T>* listener) { mListeners.erase(listener); }

  // Calls every listener with `event`, synchronously, skipping null entries.
  void Notify(const T& event) {
    for (IEventListener<T>* listener : mListeners)
      if (listener) listener->OnEvent(event);
  }

 private:
  std::set<IEventListener<T>*> mListeners;
};

}  // namespace Morvane
