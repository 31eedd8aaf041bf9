// Fiber-local slots for PerThread on Windows: their callback runs when a thread ends, before
// the thread's storage goes.
#include <windows.h>

#include <new>

#include "workbook/core/per_thread.h"

namespace darvik::wb::detail {

namespace {

// What a slot holds: the object and how to destroy it (the callback is given only the value).
struct Held {
  void* object;
  void (*destroy)(void*);
};

void NTAPI DestroyHeld(void* value) {
  if (!value) return;
  Held* held = static_cast<Held*>(value);
  held->destroy(held->object);
  delete held;
}

}  // namespace

unsigned long NewThreadSlot() {
  const DWORD slot = FlsAlloc(&DestroyHeld);
  if (slot == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
  return slot;
}

void* ThreadSlotValue(unsigned long slot) {
  Held* held = static_cast<Held*>(FlsGetValue(slot));
  return held ? held->object : nullptr;
}

void SetThreadSlotValue(unsigned long slot, void* object, void (*destroy)(void*)) {
  Held* held = new Held{object, destroy};
  if (!FlsSetValue(slot, held)) {
    delete held;
    throw std::bad_alloc();
  }
}

}  // namespace darvik::wb::detail
