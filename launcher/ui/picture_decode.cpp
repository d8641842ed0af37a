/*
 * Turns the bytes of a picture file in memory into a malloc'd RGBA buffer, four bytes a pixel, top
 * row first. image_probe reads the header and yields a format and size; the caller hands these
 * back to picture_decode_rgba, which picks the libjpeg, libpng or TGA branch. The JPEG and PNG
 * branches compare the size their library finds with the probed one before they allocate, while
 * the TGA branch sizes its buffer from the probed numbers directly. A failing branch frees what it
 * took and leaves a reason, so the caller owns a buffer only on success.
 */
#include "picture_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace launcher {
namespace {

// The casts come before the shifts: a byte promotes to signed int, where 0x89 << 24 would not fit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int le16(const uint8_t* p) { return p[0] | p[1] << 8; }

bool bits_ok(int bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// ---- JPEG ------------------------------------------------------------------

// Memory libjpeg may take for one picture: the largest accepted picture
// decoded progressively fits, a header that asks more fails instead of
// allocating it.
constexpr long kJpegMaxMemory = 256l << 20;

// libjpeg reports errors through longjmp. A warning of corrupt data (which
// libjpeg would paper over with grey) ends the decode too: a damaged picture
// is refused, not drawn half made up.
struct JpegError {
  // Must stay the first member: jpeg_fail casts a pointer to `base` into a pointer to the whole
  // JpegError.
  jpeg_error_mgr base;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit, which libjpeg requires not to return. The text is formatted before the
// jump because jpeg_decode reads `message` after landing.
void jpeg_fail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->back, 1);
}

void jpeg_message(j_common_ptr info, int level) {
  // Stray bytes between two markers leave the picture whole; every other
  // warning means pixels made up.
  if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) jpeg_fail(info);
}

// Call it only after setjmp has filled `back`, since creating the decompressor may already fail
// and jump. The error manager goes in first for the same reason; the memory limit has to wait
// until creation has made `info->mem`. libjpeg reads `data` in place, so the bytes must outlive
// the decompressor.
void jpeg_setup(jpeg_decompress_struct* info, JpegError* error, const uint8_t* data, size_t size) {
  info->err = jpeg_std_error(&error->base);
  error->base.error_exit = jpeg_fail;
  error->base.emit_message = jpeg_message;
  error->message[0] = 0;
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = kJpegMaxMemory;
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
}

// Only trivially destructible objects live across the setjmp below.
bool jpeg_header_size(const uint8_t* data, size_t size, int* width, int* height) {
  jpeg_decompress_struct info;
  JpegError error;
  if (setjmp(error.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_setup(&info, &error, data, size);
  const bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  *width = ok ? int(info.image_width) : 0;
  *height = ok ? int(info.image_height) : 0;
  jpeg_destroy_decompress(&info);
  return ok;
}

uint8_t* jpeg_decode(const uint8_t* data, size_t size, int width, int height, char* why, size_t why_size) {
  jpeg_decompress_struct info;
  JpegError error;
  // `pixels` is assigned after setjmp and read after a longjmp. A plain local changed in between
  // would have an indeterminate value there, and the free below could get a wrong pointer.
  uint8_t* volatile pixels = nullptr;
  uint8_t* volatile row = nullptr;
  // Errors from any libjpeg call below land here, even halfway through the rows. free accepts
  // null, so it does not matter whether the buffer existed yet.
  if (setjmp(error.back)) {
    std::snprintf(why, why_size, "%s", error.message);
    std::free(pixels);
    std::free(row);
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_setup(&info, &error, data, size);
  jpeg_read_header(&info, TRUE);
  // libjpeg turns YCCK into CMYK but neither into RGB, so both are read as CMYK and folded into
  // RGB at the end. Either output has four components, which gives both paths the same stride.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  // The buffer is sized from the caller's numbers while libjpeg writes rows by its own; this
  // equality keeps the rows inside the buffer.
  if (int(info.output_width) != width || int(info.output_height) != height || info.output_components != 4) {
    std::snprintf(why, why_size, "decoded size differs from the header");
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  const size_t stride = size_t(width) * 4;
  pixels = static_cast<uint8_t*>(std::malloc(stride * size_t(height)));
  if (!pixels) {
    std::snprintf(why, why_size, "out of memory");
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW line = pixels + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &line, 1);
  }
  // Still covered by the setjmp: an error found at the tail frees the finished pixels too.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (cmyk) {
    // Adobe writes CMYK inverted: each channel times K is the colour.
    uint8_t* p = pixels;
    // With 255 meaning no ink, C 200 and K 128 give red 200 * 128 / 255 = 100. K is saved in `k`
    // before its byte becomes the opaque alpha.
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i, p += 4) {
      const unsigned k = p[3];
      p[0] = uint8_t(p[0] * k / 255), p[1] = uint8_t(p[1] * k / 255), p[2] = uint8_t(p[2] * k / 255), p[3] = 255;
    }
  }
  return pixels;
}

// ---- PNG -------------------------------------------------------------------

// A chunk type as it may go into a message: letters as they are, any other
// byte as \xNN.
std::string printable_type(const char* type) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(type[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out.push_back(char(c));
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// libpng allocates a chunk's declared length before it reads the chunk, so
// a few bytes that declare a 1.6 GB text chunk would have it allocate that
// much. The whole file is at hand: every chunk up to IEND must fit in it.
bool png_chunks_fit(const uint8_t* data, size_t size, std::string* why) {
  // Starts after the 8-byte signature. The caller has checked that `size` is at least 8; otherwise
  // `size - at` would wrap.
  size_t at = 8;
  while (size - at >= 12) {
    const uint32_t length =
        uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]);
    const char type[5] = {char(data[at + 4]), char(data[at + 5]), char(data[at + 6]), char(data[at + 7]), 0};
    // The 12 bytes are the chunk's length, type and CRC fields. With size 100 and `at` 8, a length
    // of 80 passes and 81 fails. Subtracting from the size avoids a sum that a huge length could
    // overflow.
    if (length > size - at - 12) {
      *why = "chunk " + printable_type(type) + " at byte " + std::to_string(at) + " declares " +
             std::to_string(length) + " bytes, beyond the file's end";
      return false;
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  // A missing IEND or a tail under 12 bytes also gets here; judging those is left to libpng.
  return true;
}

uint8_t* png_decode(const uint8_t* data, size_t size, int width, int height, std::string* why) {
  if (size < 8 || !png_chunks_fit(data, size, why)) {
    // Empty only for a file under 8 bytes, since png_chunks_fit writes its own reason. This relies
    // on picture_decode_rgba having cleared `why`.
    if (why->empty()) *why = "not a whole PNG file";
    return nullptr;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    *why = image.message;
    return nullptr;
  }
  if (int64_t(image.width) != width || int64_t(image.height) != height) {
    png_image_free(&image);
    *why = "decoded size differs from the header";
    return nullptr;
  }
  // Set before PNG_IMAGE_SIZE, which works out the byte count from the format as well as the
  // dimensions.
  image.format = PNG_FORMAT_RGBA;
  auto* pixels = static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
  if (!pixels) {
    png_image_free(&image);
    *why = "out of memory";
    return nullptr;
  }
  // A row stride of 0 means tightly packed rows. On success libpng releases its own state, so the
  // return below needs no png_image_free.
  if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
    *why = image.message;
    std::free(pixels);
    png_image_free(&image);
    return nullptr;
  }
  // Warnings (an odd colour profile, a bad ancillary chunk) leave the
  // pixels whole; libpng fails on damage to the picture itself.
  return pixels;
}

// ---- TGA -------------------------------------------------------------------

// A TGA reader over the file's bytes: every read is bounded by the file.
class TgaReader {
 public:
  TgaReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool skip(size_t n) {
    // `at_` never passes `size_`, so the subtraction cannot wrap, whereas `at_ + n` could. A
    // refused read leaves the position as it was.
    if (n > size_ - at_) return false;
    at_ += n;
    return true;
  }
  bool take(size_t n, const uint8_t** out) {
    if (n > size_ - at_) return false;
    *out = data_ + at_;
    at_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One stored value of `bits` bits (little-endian, BGR order) as RGBA.
void tga_colour(const uint8_t* p, int bits, bool grey, uint8_t* out) {
  if (grey) {
    out[0] = out[1] = out[2] = p[0];
    out[3] = bits == 16 ? p[1] : 255;
  } else if (bits == 15 || bits == 16) {
    const int v = p[0] | p[1] << 8;
    // Five bits a channel with red on top, stretched so that 31 becomes 255: a stored 16 gives 16
    // * 255 / 31 = 131. Bit 15 is ignored and the pixel is opaque.
    out[0] = uint8_t(((v >> 10) & 31) * 255 / 31);
    out[1] = uint8_t(((v >> 5) & 31) * 255 / 31);
    out[2] = uint8_t((v & 31) * 255 / 31);
    out[3] = 255;
  } else if (bits == 8) {
    out[0] = out[1] = out[2] = p[0];
    out[3] = 255;
  } else {
    out[0] = p[2], out[1] = p[1], out[2] = p[0];
    out[3] = bits == 32 ? p[3] : 255;
  }
}

// Needs at least 18 bytes, which picture_decode_rgba checks, because the header fields are read
// straight from `data`. The reader then passes header, id text, colour map and pixels in file
// order.
uint8_t* tga_decode(const uint8_t* data, size_t size, int width, int height, std::string* why) {
  TgaReader in(data, size);
  const int id_length = data[0], map_type = data[1], type = data[2];
  const int map_first = le16(data + 3), map_length = le16(data + 5), map_bits = data[7];
  const int bits = data[16];
  const bool top_down = data[17] & 0x20;
  // Types 9 to 11 are the run-length forms of types 1 to 3.
  const bool mapped = type == 1 || type == 9, rle = type >= 9, grey = type == 3 || type == 11;
  if (!in.skip(18) || !in.skip(size_t(id_length))) {
    *why = "file ends inside its header";
    return nullptr;
  }
  const uint8_t* map = nullptr;
  const size_t map_entry = size_t(map_bits + 7) / 8;
  // A map is stepped over even when the pixels do not use it, since it lies in front of them.
  // Entries take whole bytes, so a 15-bit entry counts as 2.
  if (map_type == 1 && !in.take(size_t(map_length) * map_entry, &map)) {
    *why = "file ends inside its colour map";
    return nullptr;
  }
  if (mapped && bits != 8 && bits != 16) {
    *why = "colour-mapped pixels are neither 8 nor 16 bits";
    return nullptr;
  }
  if (grey && bits != 8 && bits != 16) {
    *why = "grey pixels are neither 8 nor 16 bits";
    return nullptr;
  }
  const size_t stored = size_t(bits + 7) / 8;
  const size_t count = size_t(width) * size_t(height);
  auto* pixels = static_cast<uint8_t*>(std::malloc(count * 4));
  if (!pixels) {
    *why = "out of memory";
    return nullptr;
  }
  // One pixel from its stored bytes; a colour index outside the map fails.
  auto convert = [&](const uint8_t* p, uint8_t* out) {
    if (!mapped) {
      tga_colour(p, bits, grey, out);
      return true;
    }
    // Stored indices count from map_first: with map_first 16, a stored 18 is entry 2, while a
    // stored 10 gives -6 and is refused.
    const int index = (bits == 8 ? p[0] : p[0] | p[1] << 8) - map_first;
    if (!map || index < 0 || index >= map_length) return false;
    tga_colour(map + size_t(index) * map_entry, map_bits, false, out);
    return true;
  };
  const char* failure = nullptr;
  for (size_t done = 0; done < count && !failure;) {
    size_t run = 1;
    bool repeat = false;
    if (rle) {
      const uint8_t* packet;
      if (!in.take(1, &packet)) {
        failure = "file ends inside its pixels";
        break;
      }
      // The low seven bits hold the count less one and the top bit marks a repeat: 0x83 is one
      // value for 4 pixels, 0x02 is 3 separate values.
      run = size_t(packet[0] & 0x7F) + 1;
      repeat = packet[0] & 0x80;
      // The last packet may claim more pixels than are left; cutting it keeps the writes inside
      // `pixels`.
      if (run > count - done) run = count - done;
    }
    const uint8_t* p = nullptr;
    for (size_t i = 0; i < run; ++i) {
      // A repeat packet takes its bytes once, and `p` keeps pointing at them for the rest of the
      // run.
      if ((i == 0 || !repeat) && !in.take(stored, &p)) {
        failure = "file ends inside its pixels";
        break;
      }
      if (!convert(p, pixels + (done + i) * 4)) {
        failure = "colour index outside the colour map";
        break;
      }
    }
    done += run;
  }
  if (failure) {
    *why = failure;
    std::free(pixels);
    return nullptr;
  }
  // Without bit 0x20 the rows are stored bottom first, so they are swapped in pairs. With height
  // 5, two pairs swap and the middle row stays.
  if (!top_down) {
    const size_t stride = size_t(width) * 4;
    for (int y = 0; y < height / 2; ++y) {
      uint8_t* a = pixels + stride * size_t(y);
      uint8_t* b = pixels + stride * size_t(height - 1 - y);
      for (size_t i = 0; i < stride; ++i) std::swap(a[i], b[i]);
    }
  }
  return pixels;
}

}  // namespace

// JPEG and PNG are tried first because a signature identifies them; TGA is judged only by whether
// its fields make sense. A file with a JPEG or PNG signature and a bad header gives kNone at once
// and is not tried as TGA. The size stays 0 x 0 whenever the result is kNone.
ImageFormat image_probe(const uint8_t* d, size_t n, int* width, int* height) {
  *width = *height = 0;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    // libjpeg reads the markers up to the first scan, checking each table.
    int w = 0, h = 0;
    if (!jpeg_header_size(d, n, &w, &h) || w <= 0 || h <= 0) return ImageFormat::kNone;
    *width = w, *height = h;
    return ImageFormat::kJpeg;
  }
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(d, kPng, 8) == 0) {
    // 33 bytes are the signature (8) and a whole IHDR chunk (12 + 13), so the size fields read
    // next are in bounds.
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
      // For colour-mapped types the width of a map entry is checked here; the width of the index
      // is left to tga_decode.
      if (type == 1 || type == 9)
        ok = map_type == 1 && bits_ok(map_bits);
      else if (type == 2 || type == 3 || type == 10 || type == 11)
        ok = bits_ok(bpp);
    }
    const int w = le16(d + 12), h = le16(d + 14);
    if (ok && w > 0 && h > 0) {
      *width = w, *height = h;
      return ImageFormat::kTga;
    }
  }
  return ImageFormat::kNone;
}

uint8_t* picture_decode_rgba(const uint8_t* data, size_t size, ImageFormat format, int width, int height,
                             std::string* why) {
  why->clear();
  if (!data || width <= 0 || height <= 0) {
    *why = "no picture";
    return nullptr;
  }
  switch (format) {
    case ImageFormat::kJpeg: {
      char text[JMSG_LENGTH_MAX] = "";
      uint8_t* pixels = jpeg_decode(data, size, width, height, text, sizeof text);
      if (!pixels) *why = text[0] ? text : "damaged JPEG";
      return pixels;
    }
    case ImageFormat::kPng:
      return png_decode(data, size, width, height, why);
    case ImageFormat::kTga:
      if (size >= 18) return tga_decode(data, size, width, height, why);
      *why = "file ends inside its header";
      return nullptr;
    case ImageFormat::kNone:
      break;
  }
  *why = "not a PNG, JPEG or TGA file";
  return nullptr;
}

}  // namespace launcher
