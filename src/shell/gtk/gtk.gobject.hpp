// Owning handles for GLib's reference-counted objects, so that every
// reference the back end takes is dropped on every path.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace shell::gtk {

// One strong reference on a GObject.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns (a `transfer full` return).
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a new reference of its own.
  static Ref retain(T* object) {
    if (object != nullptr) g_object_ref(object);
    return adopt(object);
  }

  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A string that GLib allocated and the caller frees.
using GText = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace shell::gtk

namespace shell::gtk {

// One reference on a boxed type with its own ref and unref functions
// (WebKitUserScript, ...).
template <class T, T* (*RefFn)(T*), void (*UnrefFn)(T*)>
class BoxedRef {
 public:
  BoxedRef() = default;
  static BoxedRef adopt(T* boxed) {
    BoxedRef ref;
    ref.boxed_ = boxed;
    return ref;
  }
  static BoxedRef retain(T* boxed) { return adopt(boxed != nullptr ? RefFn(boxed) : nullptr); }

  BoxedRef(const BoxedRef& other) : boxed_(other.boxed_ != nullptr ? RefFn(other.boxed_) : nullptr) {}
  BoxedRef(BoxedRef&& other) noexcept : boxed_(std::exchange(other.boxed_, nullptr)) {}
  BoxedRef& operator=(BoxedRef other) noexcept {
    std::swap(boxed_, other.boxed_);
    return *this;
  }
  ~BoxedRef() {
    if (boxed_ != nullptr) UnrefFn(boxed_);
  }

  T* get() const { return boxed_; }
  explicit operator bool() const { return boxed_ != nullptr; }

 private:
  T* boxed_ = nullptr;
};

}  // namespace shell::gtk
