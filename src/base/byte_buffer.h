// A byte buffer that a read fills: its allocator leaves the bytes a resize adds as they are
// (default-initialised, not zeroed), so that a buffer sized for a read is not first written with
// zeros the read then overwrites. A resize given a value, an insert or an assign sets the bytes
// as it says. Types only.
#ifndef MENDEX_BASE_BYTE_BUFFER_H_
#define MENDEX_BASE_BYTE_BUFFER_H_

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mendex {

template <class T>
struct UnzeroedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnzeroedAllocator<U>;
  };
  UnzeroedAllocator() = default;
  template <class U>
  UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
  // An element made without a value is default-initialised: for bytes, left as they are.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<uint8_t, UnzeroedAllocator<uint8_t>>;

}  // namespace mendex

#endif  // MENDEX_BASE_BYTE_BUFFER_H_
