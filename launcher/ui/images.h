// Picture files decoded into 8-bit RGBA and uploaded as OpenGL textures.
// Every file is probed for its format and size before any pixel memory is
// allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture_decode.h"

namespace launcher {

struct Texture {
  uint32_t id;  // 0 = none
  int32_t width;
  int32_t height;
};

constexpr size_t kImageMaxFileBytes = 64u << 20;
constexpr int kImageMaxSide = 8192;
constexpr int64_t kImageMaxPixels = 16777216;

// Decoded pixels (malloc'd, width x height x 4) or null on any refusal. A
// file that is there but cannot be taken (not a regular file, too large, of
// no accepted format, damaged) is named in one line on standard error.
uint8_t* image_load_rgba(const char* path, int* width, int* height);
uint8_t* image_load_rgba_checked(const char* path, int* width, int* height);
void texture_free_rgba(uint8_t* pixels);

// Pixels whose largest per-channel difference from the first pixel's RGB is
// at most `tolerance` become transparent; a negative tolerance keys nothing.
void image_colour_key(uint8_t* pixels, int width, int height, int tolerance);

Texture image_load_texture(const char* path, int tolerance);
Texture texture_load_file(const char* path);
Texture texture_load_file_keyed(const char* path, int tolerance);
Texture texture_from_rgba(const uint8_t* pixels, int width, int height);
void texture_delete(Texture* texture);
// Counts every upload and deletion: GL may hand a new texture the id of one
// just deleted, so equal ids do not mean equal pictures.
uint64_t texture_generation();

}  // namespace launcher
