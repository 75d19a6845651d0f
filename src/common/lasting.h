// Process-wide state of a module that its callers' threads may still be using
// while the process ends.
//
// A host may call exit() while other threads of it are inside the module: the exit
// handlers then run the destructors of the module's static objects under those
// threads, which would go on using freed memory. State kept in a Lasting<T> is
// destroyed only when no call is inside the module (an unload, or an exit with
// nothing running); otherwise the process's end takes it. Each entry point of the
// module counts itself with a CallScope, and a call that begins once the state is
// being taken down is told so and must not touch it.
//
// Header-only: each module (the library, the software key) has counters of its own.
#pragma once
#include <atomic>
#include <new>
#include <utility>

namespace plat {

inline std::atomic<long>& CallsInside() {
  static std::atomic<long> n{0};  // trivially destroyed: outlives every destructor
  return n;
}

inline std::atomic<bool>& StateClosing() {
  static std::atomic<bool> closing{false};
  return closing;
}

class CallScope {
 public:
  CallScope() {
    // Counted before the flag is read, and the flag set before the count is read
    // (both sequentially consistent): either the call sees the state closing, or
    // the destructor sees the call.
    CallsInside().fetch_add(1);
    open_ = !StateClosing().load();
  }
  ~CallScope() { CallsInside().fetch_sub(1); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  // False once the state is being destroyed.
  bool open() const { return open_; }

 private:
  bool open_ = true;
};

template <class T>
class Lasting {
 public:
  template <class... Args>
  explicit Lasting(Args&&... args) {
    new (store_) T(std::forward<Args>(args)...);
  }
  ~Lasting() {
    StateClosing().store(true);
    if (CallsInside().load() == 0) get().~T();
  }
  Lasting(const Lasting&) = delete;
  Lasting& operator=(const Lasting&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(store_)); }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char store_[sizeof(T)];
};

}  // namespace plat
