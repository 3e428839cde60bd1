// Ownership helpers for GLib/GObject resources: one owning pointer for
// GObjects, unique_ptr aliases for the other reference-counted or freed
// types, and a GError out-parameter that frees what it catches.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>

namespace tavrin {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// Owns one reference to a GObject. Use adopt() for a new (full) reference and
// retain() to take an extra one; floating references are sunk.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* object) {
    if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  static GObjectPtr retain(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  T* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* release() { return ptr_.release(); }

 private:
  explicit GObjectPtr(T* object) : ptr_(object) {}
  std::unique_ptr<T, GObjectUnref> ptr_;
};

// A deleter that calls `Free` on a non-null pointer.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

using GCharPtr = std::unique_ptr<char, FreeWith<g_free>>;
using GStrvPtr = std::unique_ptr<char*, FreeWith<g_strfreev>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
// A full (not floating) GVariant reference; g_variant_ref_sink() a new one first.
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, FreeWith<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>>;
using GSourcePtr = std::unique_ptr<GSource, FreeWith<g_source_unref>>;
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, FreeWith<g_dbus_node_info_unref>>;

// The GError** of one C call, freed with this object:
//   GErrorOut error;
//   if (!g_file_get_contents(path, &text, &size, error.out())) return fail(error.message());
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() { g_clear_error(&error_); }

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  // The error's text, or `fallback` when the call set none.
  std::string message(std::string_view fallback = "unknown error") const {
    return error_ != nullptr ? std::string(error_->message) : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace tavrin
