#include "images.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb/stb_image.h>

#include "atomic_file.h"

namespace launcher {
namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int le16(const uint8_t* p) { return p[0] | p[1] << 8; }

bool bits_ok(int bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Reads a regular file of 1 byte to 64 MiB whole, without blocking on a FIFO.
bool read_bounded(const char* path, std::vector<uint8_t>& out) {
  std::string bytes;
  if (!path || read_regular_file(path, kImageMaxFileBytes, &bytes) != ReadStatus::kOk || bytes.empty()) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

ImageFormat image_probe(const uint8_t* d, size_t n, int* width, int* height) {
  *width = *height = 0;
  int w = 0, h = 0, comp = 0;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    // stb reads only the frame header here, no pixels.
    if (n > INT32_MAX || !stbi_info_from_memory(d, int(n), &w, &h, &comp)) return ImageFormat::kNone;
    *width = w, *height = h;
    return w > 0 && h > 0 ? ImageFormat::kJpeg : ImageFormat::kNone;
  }
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(d, kPng, 8) == 0) {
    if (n < 33 || be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return ImageFormat::kNone;
    const uint32_t pw = be32(d + 16), ph = be32(d + 20);
    if (pw == 0 || ph == 0 || pw > INT32_MAX || ph > INT32_MAX) return ImageFormat::kNone;
    *width = int(pw), *height = int(ph);
    return ImageFormat::kPng;
  }
  if (n >= 18) {
    const int map_type = d[1], type = d[2], map_bits = d[7], bpp = d[16];
    bool ok = false;
    if (map_type == 0 || map_type == 1) {
      if (type == 1 || type == 9)
        ok = map_type == 1 && bits_ok(map_bits);
      else if (type == 2 || type == 3 || type == 10 || type == 11)
        ok = bits_ok(bpp);
    }
    w = le16(d + 12), h = le16(d + 14);
    if (ok && w > 0 && h > 0) {
      *width = w, *height = h;
      return ImageFormat::kTga;
    }
  }
  return ImageFormat::kNone;
}

uint8_t* image_load_rgba_checked(const char* path, int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  std::vector<uint8_t> file;
  if (!read_bounded(path, file)) return nullptr;
  int w, h;
  if (image_probe(file.data(), file.size(), &w, &h) == ImageFormat::kNone) return nullptr;
  if (w > kImageMaxSide || h > kImageMaxSide || int64_t(w) * h > kImageMaxPixels) return nullptr;
  int dw = 0, dh = 0, comp = 0;
  uint8_t* pixels = stbi_load_from_memory(file.data(), int(file.size()), &dw, &dh, &comp, 4);
  if (!pixels) return nullptr;
  if (dw != w || dh != h || dw <= 0 || dh <= 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  if (width) *width = dw;
  if (height) *height = dh;
  return pixels;
}

// Every picture of the window takes the probed road: the unchecked decode of
// a file's own claims would allocate whatever size a header names.
uint8_t* image_load_rgba(const char* path, int* width, int* height) {
  return image_load_rgba_checked(path, width, height);
}

void texture_free_rgba(uint8_t* pixels) {
  if (pixels) stbi_image_free(pixels);
}

void image_colour_key(uint8_t* p, int width, int height, int tolerance) {
  if (tolerance < 0 || !p || width <= 0 || height <= 0) return;
  const int kr = p[0], kg = p[1], kb = p[2];
  const size_t count = size_t(width) * size_t(height);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* px = p + i * 4;
    const int d = std::max({std::abs(px[0] - kr), std::abs(px[1] - kg), std::abs(px[2] - kb)});
    if (d <= tolerance) px[3] = 0;
  }
}

namespace {
uint64_t g_texture_generation = 0;
}  // namespace

uint64_t texture_generation() { return g_texture_generation; }

Texture texture_from_rgba(const uint8_t* pixels, int width, int height) {
  Texture t{0, 0, 0};
  if (!pixels || width <= 0 || height <= 0) return t;
  ++g_texture_generation;
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  t.id = id;
  t.width = width;
  t.height = height;
  return t;
}

Texture image_load_texture(const char* path, int tolerance) {
  int w = 0, h = 0;
  uint8_t* pixels = image_load_rgba_checked(path, &w, &h);
  if (!pixels) return Texture{0, 0, 0};
  image_colour_key(pixels, w, h, tolerance);
  Texture t = texture_from_rgba(pixels, w, h);
  texture_free_rgba(pixels);
  return t;
}

Texture texture_load_file(const char* path) { return image_load_texture(path, -1); }
Texture texture_load_file_keyed(const char* path, int tolerance) {
  return image_load_texture(path, tolerance < 0 ? 0 : tolerance);
}

void texture_delete(Texture* t) {
  if (!t) return;
  if (t->id) {
    GLuint id = t->id;
    glDeleteTextures(1, &id);
    ++g_texture_generation;
  }
  t->id = 0;
}

}  // namespace launcher
