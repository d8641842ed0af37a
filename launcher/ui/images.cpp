/*
 * Turns a picture file into RGBA pixels and, if asked, an OpenGL texture. Loading runs in a fixed
 * order: bounded read, header probe, size limits, decode, then optional colour keying and upload,
 * after which the pixel copy is freed. Failures come back as null pixels or a texture with id 0.
 * Uploads and deletions need a current GL context and advance one shared generation counter, by
 * which holders of a texture id can notice a change.
 */
#include "images.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atomic_file.h"

namespace launcher {
namespace {

// The caller deals with kOk and kMissing first, so the default covers the remaining read failures.
const char* read_refusal(ReadStatus status) {
  switch (status) {
    case ReadStatus::kNotRegular:
      return "not a regular file";
    case ReadStatus::kTooLarge:
      return "larger than 64 MiB";
    default:
      return "cannot be read";
  }
}

void say_refused(const char* path, const std::string& why) {
  std::fprintf(stderr, "[launcher] picture not drawn: %s (%s)\n", path, why.c_str());
}

}  // namespace

uint8_t* image_load_rgba_checked(const char* path, int* width, int* height) {
  // Zeroed first so that every refusal leaves 0 x 0 behind; either pointer may be null.
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !path[0]) return nullptr;
  std::string file;
  const ReadStatus status = read_regular_file(path, kImageMaxFileBytes, &file);
  if (status == ReadStatus::kMissing) return nullptr;
  if (status != ReadStatus::kOk || file.empty()) {
    say_refused(path, status == ReadStatus::kOk ? "empty file" : read_refusal(status));
    return nullptr;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  int w, h;
  const ImageFormat format = image_probe(bytes, file.size(), &w, &h);
  if (format == ImageFormat::kNone) {
    say_refused(path, "not a PNG, JPEG or TGA picture, or its header is damaged");
    return nullptr;
  }
  // The product is taken in 64 bits. Both limits matter: 8192 x 2048 is exactly 16777216 and
  // passes, while 8192 x 8192 keeps to the side limit but is refused.
  if (w > kImageMaxSide || h > kImageMaxSide || int64_t(w) * h > kImageMaxPixels) {
    say_refused(path, "larger than 8192 pixels a side or 16777216 pixels");
    return nullptr;
  }
  std::string why;
  uint8_t* pixels = picture_decode_rgba(bytes, file.size(), format, w, h, &why);
  if (!pixels) {
    say_refused(path, why);
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return pixels;
}

// Every picture of the window takes the probed road: the unchecked decode of
// a file's own claims would allocate whatever size a header names.
uint8_t* image_load_rgba(const char* path, int* width, int* height) {
  return image_load_rgba_checked(path, width, height);
}

void texture_free_rgba(uint8_t* pixels) { std::free(pixels); }

void image_colour_key(uint8_t* p, int width, int height, int tolerance) {
  if (tolerance < 0 || !p || width <= 0 || height <= 0) return;
  const int kr = p[0], kg = p[1], kb = p[2];
  const size_t count = size_t(width) * size_t(height);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* px = p + i * 4;
    // The largest channel difference decides: with key (255, 0, 255) and tolerance 10, a pixel
    // (250, 4, 255) differs by 5 and loses its alpha, while its colour bytes stay.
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
  // A negative tolerance would key nothing, so it is raised to 0, which still clears pixels equal
  // to the first.
  return image_load_texture(path, tolerance < 0 ? 0 : tolerance);
}

// The id is cleared so that deleting through the same Texture again does nothing; copies of the
// struct keep the old id.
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
