// One object per thread, made on its first use and destroyed when the thread ends.
#pragma once

#include <memory>

namespace darvik::wb {

#ifdef _WIN32
namespace detail {
// A fiber-local slot, null in every thread at first; an object set in it is handed to its
// `destroy` when the thread ends (per_thread_win32.cpp).
unsigned long NewThreadSlot();
void* ThreadSlotValue(unsigned long slot);
void SetThreadSlotValue(unsigned long slot, void* object, void (*destroy)(void*));
}  // namespace detail
#endif

// The calling thread's T. A thread_local object would do, but MinGW's thread-local storage
// (emulated) can be freed before the object's destructor runs at the end of the thread, which
// then works on freed memory: there a fiber-local slot, whose callback runs first, owns it.
template <class T>
T& PerThread() {
#ifdef _WIN32
  static const unsigned long slot = detail::NewThreadSlot();
  T* object = static_cast<T*>(detail::ThreadSlotValue(slot));
  if (!object) {
    auto made = std::make_unique<T>();
    detail::SetThreadSlotValue(slot, made.get(), [](void* p) { delete static_cast<T*>(p); });
    object = made.release();
  }
  return *object;
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace darvik::wb
