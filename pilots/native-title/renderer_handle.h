// An owning handle for one renderer object (`rhi_*`): it releases the object
// through the renderer table when reset, replaced by another or destroyed,
// so no exit path writes the release by hand. Move-only; it reads as the
// object's pointer wherever the table takes one. A record of handles releases
// them in declaration order when assigned an empty record, so records that
// hold views before the texture they view declare them first. Records that
// live for the whole process are declared [[clang::no_destroy]]: their
// objects go at device close, never at exit after the renderer is gone.
#pragma once

#include <cstddef>
#include <utility>

#include "pilots/native-title/renderer_table.h"

inline void rhi_release(rhi_buffer* object) { rhi_release_buffer(object); }
inline void rhi_release(rhi_texture* object) { rhi_release_texture(object); }
inline void rhi_release(rhi_view* object) { rhi_release_view(object); }
inline void rhi_release(rhi_shader* object) { rhi_release_shader(object); }
inline void rhi_release(rhi_input_layout* object) { rhi_release_input_layout(object); }
inline void rhi_release(rhi_blend_state* object) { rhi_release_blend_state(object); }
inline void rhi_release(rhi_depth_stencil_state* object) { rhi_release_depth_stencil_state(object); }
inline void rhi_release(rhi_rasterizer_state* object) { rhi_release_rasterizer_state(object); }
inline void rhi_release(rhi_sampler_state* object) { rhi_release_sampler_state(object); }

template <class T>
class rhi_owned {
 public:
  constexpr rhi_owned() = default;
  constexpr rhi_owned(std::nullptr_t) {}
  // Takes over the one reference the caller holds (none: an empty handle).
  explicit rhi_owned(T* object) : object_(object) {}
  rhi_owned(rhi_owned&& other) noexcept : object_(other.release()) {}
  rhi_owned& operator=(rhi_owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  rhi_owned(const rhi_owned&) = delete;
  rhi_owned& operator=(const rhi_owned&) = delete;
  ~rhi_owned() { reset(); }

  T* get() const { return object_; }
  operator T*() const { return object_; }
  T* operator->() const { return object_; }
  // The object as a one-entry array (the table's binding calls take arrays).
  T* const* array() const { return &object_; }
  // Gives up the object without releasing it.
  T* release() { return std::exchange(object_, nullptr); }
  // Holds the new object (or none) and releases the old one after.
  void reset(T* object = nullptr) {
    if (T* old = std::exchange(object_, object)) rhi_release(old);
  }

 private:
  T* object_ = nullptr;
};
