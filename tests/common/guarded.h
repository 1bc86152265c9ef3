// A buffer whose last byte sits right before an inaccessible page, so that any read past the
// end faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

class GuardedBuffer {
 public:
  GuardedBuffer() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // n bytes whose end touches the guard page.
  char* bytesAtEnd(size_t n) { return base_ + page_ - n; }
  template <class T>
  T* unitsAtEnd(size_t n) {
    return reinterpret_cast<T*>(base_ + page_ - n * sizeof(T));
  }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};
