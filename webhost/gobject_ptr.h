#pragma once
// Owning handles for GLib objects: one reference each, released on destruction, never copied.
//
// How the native code owns what GLib hands it: a reference kept beyond the scope that got it
// (a member, or one moved elsewhere) is a GObjectPtr; one that ends with its scope is declared
// with GLib's own g_autoptr / g_autofree / g_auto(GStrv). Nothing is freed by hand.
#include <glib-object.h>

#include <utility>

namespace webhost {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Adopts a reference the caller already holds (the "transfer full" return of most GLib calls).
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // Takes a new reference of an object someone else owns.
  static GObjectPtr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) g_object_unref(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace webhost
