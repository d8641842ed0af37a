// Decoding picture files from memory into 8-bit RGBA: PNG through libpng,
// JPEG through libjpeg-turbo, TGA by our own reader. Every decoder checks
// its input as it reads; a damaged file gives no pixels and a reason. No
// window or GL is needed, so the decoders are fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace launcher {

enum class ImageFormat { kNone, kJpeg, kPng, kTga };

// The format and size a file's header declares; kNone when the header is of
// no accepted format or breaks its format's rules. Reads no pixels.
ImageFormat image_probe(const uint8_t* data, size_t size, int* width, int* height);

// Decodes a file that image_probe accepted as `format` of `width` x `height`
// (the caller has bounded the size). Returns malloc'd width x height x 4
// bytes, or null with the reason in `why`. Pixels whose decoded size differs
// from the probed one are refused.
uint8_t* picture_decode_rgba(const uint8_t* data, size_t size, ImageFormat format, int width, int height,
                             std::string* why);

}  // namespace launcher
