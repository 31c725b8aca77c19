// Lazily created single instance of T, shared by every thread.
#pragma once

#include <atomic>
#include <mutex>

// Base of a class with one process-wide instance. Instance() creates it on
// first use (double-checked: flag read without the lock, then under it);
// Destroy() deletes it; a static owner deletes it at process exit otherwise.
// Thread rules: Instance and Destroy may be called from any thread; the
// instance itself is not protected.
template <class T>
class CSingleton {
 public:
  // Returns the instance, creating it with T's default constructor if needed.
  // A throwing constructor leaves no instance; the next call tries again.
  static T* Instance() {
    if (sCreated.load()) return sOwner.mInstance;
    std::lock_guard<std::mutex> lock(sMutex);
    if (!sCreated.load()) {
      T* created = new T();
      delete sOwner.mInstance;
      sOwner.mInstance = created;
      sCreated.exchange(true);
    }
    return sOwner.mInstance;
  }

  // Deletes the instance if there is one.
  static void Destroy() {
    if (!sCreated.load()) return;
    std::lock_guard<std::mutex> lock(sMutex);
    if (sCreated.load()) {
      sCreated.exchange(false);
      delete sOwner.mInstance;
      sOwner.mInstance = nullptr;
    }
  }

  // True while an instance exists.
  static bool Exists() { return sCreated.load(); }

  virtual ~CSingleton() = default;

 protected:
  CSingleton() = default;

 private:
  // Deletes a remaining instance when the process exits.
  struct Owner {
    T* mInstance = nullptr;
    ~Owner() {
      sCreated.store(false);
      delete mInstance;
      mInstance = nullptr;
    }
  };

  static inline Owner sOwner;
  static inline std::atomic<bool> sCreated{false};
  static inline std::mutex sMutex;
};
