// The "ntdll.dll" name resolver, UTF-8 and wide-character conversions,
// environment access, the executable's own path, a wide-character file open,
// SHA-1 and SHA-256 hash objects over OpenSSL EVP, and the keyboard and
// window queries answered from SDL2.
#include "host_internal.h"

#include <SDL2/SDL.h>
#include <openssl/evp.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Resolver

namespace {

struct resolver_entry {
  const char* name;
  host_proc service;
};

template <typename F>
host_proc as_proc(F* f) {
  return reinterpret_cast<host_proc>(f);
}

const resolver_entry k_ntdll[] = {
    {"NtAllocateVirtualMemory", as_proc(&host_NtAllocateVirtualMemory)},
    {"NtFreeVirtualMemory", as_proc(&host_NtFreeVirtualMemory)},
    {"NtProtectVirtualMemory", as_proc(&host_NtProtectVirtualMemory)},
    {"NtCreateFile", as_proc(&host_NtCreateFile)},
    {"NtOpenFile", as_proc(&host_NtOpenFile)},
    {"NtReadFile", as_proc(&host_NtReadFile)},
    {"NtWriteFile", as_proc(&host_NtWriteFile)},
    {"NtQueryInformationFile", as_proc(&host_NtQueryInformationFile)},
    {"NtSetInformationFile", as_proc(&host_NtSetInformationFile)},
    {"NtQueryVolumeInformationFile", as_proc(&host_NtQueryVolumeInformationFile)},
    {"NtFlushBuffersFile", as_proc(&host_NtFlushBuffersFile)},
    {"NtQueryDirectoryFile", as_proc(&host_NtQueryDirectoryFile)},
    {"NtCreateEvent", as_proc(&host_NtCreateEvent)},
    {"NtSetEvent", as_proc(&host_NtSetEvent)},
    {"NtResetEvent", as_proc(&host_NtResetEvent)},
    {"NtQueryEvent", as_proc(&host_NtQueryEvent)},
    {"NtWaitForSingleObject", as_proc(&host_NtWaitForSingleObject)},
    {"NtWaitForMultipleObjects", as_proc(&host_NtWaitForMultipleObjects)},
    {"NtSignalAndWaitForSingleObject", as_proc(&host_NtSignalAndWaitForSingleObject)},
    {"NtDelayExecution", as_proc(&host_NtDelayExecution)},
    {"NtCreateMutant", as_proc(&host_NtCreateMutant)},
    {"NtReleaseMutant", as_proc(&host_NtReleaseMutant)},
    {"NtQueryMutant", as_proc(&host_NtQueryMutant)},
    {"RtlTimeToTimeFields", as_proc(&host_RtlTimeToTimeFields)},
    {"RtlTimeFieldsToTime", as_proc(&host_RtlTimeFieldsToTime)},
};

}  // namespace

host_handle host_get_module_handle_w(const host_wchar* name) {
  if (!name || std::wcscmp(name, L"ntdll.dll") == 0) return HOST_NTDLL_MODULE;
  host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
  return nullptr;
}

host_proc host_get_proc_address(host_handle module, const char* name) {
  if (module != HOST_NTDLL_MODULE || !name) return nullptr;
  for (const resolver_entry& e : k_ntdll)
    if (std::strcmp(e.name, name) == 0) return e.service;
  host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Conversions

uint32_t host_decode_utf8(const char* source, size_t bytes, host_wchar* out, size_t capacity, size_t* produced) {
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  size_t n = 0;
  for (size_t i = 0; i < bytes;) {
    unsigned lead = s[i];
    uint32_t cp;
    size_t extra;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1F;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0F;
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      return HOST_ERROR_INVALID_PARAMETER;
    }
    if (extra > bytes - i - 1) return HOST_ERROR_INVALID_PARAMETER;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned c = s[i + k];
      if (c < 0x80 || c > 0xBF) return HOST_ERROR_INVALID_PARAMETER;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return HOST_ERROR_INVALID_PARAMETER;
    if (out) {
      if (n >= capacity) return HOST_ERROR_INSUFFICIENT_BUFFER;
      out[n] = host_wchar(cp);
    }
    ++n;
    i += extra + 1;
  }
  *produced = n;
  return 0;
}

uint32_t host_encode_utf8(const host_wchar* source, size_t chars, char* out, size_t capacity, size_t* produced) {
  size_t n = 0;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t cp = uint32_t(source[i]);
    unsigned char buf[4];
    size_t len;
    if (cp < 0x80) {
      buf[0] = uint8_t(cp);
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = uint8_t(0xC0 | (cp >> 6));
      buf[1] = uint8_t(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      if (cp >= 0xD800 && cp <= 0xDFFF) return HOST_ERROR_INVALID_PARAMETER;
      buf[0] = uint8_t(0xE0 | (cp >> 12));
      buf[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = uint8_t(0x80 | (cp & 0x3F));
      len = 3;
    } else if (cp <= 0x10FFFF) {
      buf[0] = uint8_t(0xF0 | (cp >> 18));
      buf[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = uint8_t(0x80 | (cp & 0x3F));
      len = 4;
    } else {
      return HOST_ERROR_INVALID_PARAMETER;
    }
    if (n + len > 0x7FFFFFFFull) return HOST_ERROR_INVALID_PARAMETER;
    if (out) {
      if (n > capacity || capacity - n < len) return HOST_ERROR_INSUFFICIENT_BUFFER;
      std::memcpy(out + n, buf, len);
    }
    n += len;
  }
  *produced = n;
  return 0;
}

int32_t host_utf8_to_wide(uint32_t code_page, uint32_t flags, const char* source, int32_t length, host_wchar* out,
                          int32_t capacity) {
  if (code_page != HOST_CP_UTF8 || (flags != 0 && flags != 8) || !source || length == 0 || length < -1 ||
      capacity < 0 || (capacity > 0 && !out)) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t bytes = length == -1 ? std::strlen(source) + 1 : size_t(length);
  size_t produced = 0;
  uint32_t error = host_decode_utf8(source, bytes, capacity ? out : nullptr, size_t(capacity), &produced);
  if (!error && produced > INT32_MAX) error = HOST_ERROR_INVALID_PARAMETER;
  if (error) {
    host_set_last_error(error);
    return 0;
  }
  return int32_t(produced);
}

int32_t host_wide_to_utf8(uint32_t code_page, uint32_t flags, const host_wchar* source, int32_t length, char* out,
                          int32_t capacity, const char* default_char, int* used_default) {
  if (code_page != HOST_CP_UTF8 || (flags != 0 && flags != 0x80) || !source || length == 0 || length < -1 ||
      capacity < 0 || default_char || used_default || (capacity > 0 && !out)) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t chars = length == -1 ? std::wcslen(source) + 1 : size_t(length);
  size_t produced = 0;
  uint32_t error = host_encode_utf8(source, chars, capacity ? out : nullptr, size_t(capacity), &produced);
  if (error) {
    host_set_last_error(error);
    return 0;
  }
  return int32_t(produced);
}

// ---------------------------------------------------------------------------
// Environment and paths

uint32_t host_get_env(const char* name, char* buffer, uint32_t size) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (!value) return 0;
  size_t len = std::strlen(value);
  if (len >= UINT32_MAX) return 0;
  if (!buffer || size <= len) return uint32_t(len + 1);
  std::memcpy(buffer, value, len + 1);
  return uint32_t(len);
}

uint32_t host_get_env_w(const host_wchar* name, host_wchar* buffer, uint32_t size) {
  if (!name) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  char narrow[1024];
  size_t bytes = 0;
  uint32_t error = host_encode_utf8(name, std::wcslen(name) + 1, narrow, sizeof narrow, &bytes);
  if (error) {
    host_set_last_error(error);
    return 0;
  }
  const char* value = std::getenv(narrow);
  if (!value) return 0;
  size_t chars = 0;
  error = host_decode_utf8(value, std::strlen(value), nullptr, 0, &chars);
  if (error || chars + 1 > UINT32_MAX) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!buffer || size < chars + 1) return uint32_t(chars + 1);
  host_decode_utf8(value, std::strlen(value), buffer, size, &chars);
  buffer[chars] = 0;
  return uint32_t(chars);
}

int host_set_env(const char* name, const char* value) {
  int rc = !name ? -1 : value ? setenv(name, value, 1) : unsetenv(name);
  if (rc != 0) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

uint32_t host_full_path(const char* path, uint32_t size, char* buffer, char** file_part) {
  char* resolved = path ? realpath(path, nullptr) : nullptr;
  if (!resolved) {
    host_set_last_error(HOST_ERROR_PATH_NOT_FOUND);
    return 0;
  }
  size_t len = std::strlen(resolved);
  uint32_t result;
  if (!buffer || size <= len) {
    result = uint32_t(len + 1);
  } else {
    std::memcpy(buffer, resolved, len + 1);
    if (file_part) *file_part = std::strrchr(buffer, '/') + 1;
    result = uint32_t(len);
  }
  std::free(resolved);
  return result;
}

namespace {
// The executable's path; false when it cannot be read.
bool exe_path(char* out, size_t size, size_t* length) {
  ssize_t n = readlink("/proc/self/exe", out, size);
  if (n < 0 || size_t(n) >= size) return false;
  out[n] = 0;
  *length = size_t(n);
  return true;
}
}  // namespace

uint32_t host_module_file_name(host_handle module, char* buffer, uint32_t size) {
  if (module) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (!buffer || size < 2) {
    host_set_last_error(HOST_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  char path[PATH_MAX + 1];
  size_t len;
  if (!exe_path(path, sizeof path, &len)) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (len > size - 1) len = size - 1;
  std::memcpy(buffer, path, len);
  buffer[len] = 0;
  return uint32_t(len);
}

uint32_t host_module_file_name_w(host_handle module, host_wchar* buffer, uint32_t capacity) {
  if (module) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  char path[PATH_MAX + 1];
  size_t len, chars = 0;
  if (!buffer || !exe_path(path, sizeof path, &len)) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t error = host_decode_utf8(path, len, nullptr, 0, &chars);
  if (!error && chars + 1 > capacity) error = HOST_ERROR_INSUFFICIENT_BUFFER;
  if (error) {
    host_set_last_error(error);
    return 0;
  }
  host_decode_utf8(path, len, buffer, capacity, &chars);
  buffer[chars] = 0;
  return uint32_t(chars);
}

FILE* host_wfopen(const host_wchar* path, const host_wchar* mode) {
  if (!path || !mode) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char narrow_path[4096], narrow_mode[32];
  size_t n;
  uint32_t error = host_encode_utf8(path, std::wcslen(path) + 1, narrow_path, sizeof narrow_path, &n);
  if (!error) error = host_encode_utf8(mode, std::wcslen(mode) + 1, narrow_mode, sizeof narrow_mode, &n);
  if (error) {
    host_set_last_error(error);
    return nullptr;
  }
  return std::fopen(narrow_path, narrow_mode);
}

// ---------------------------------------------------------------------------
// Hash objects

struct host_hash_object {
  EVP_MD_CTX* context;
  uint32_t digest_size;
  uint32_t finished;
};

uint32_t host_hash_create(uint32_t algorithm, host_hash_object** out, void* object, uint32_t object_length,
                          const void* secret, uint32_t secret_length, uint32_t flags) {
  if ((algorithm != HOST_HASH_SHA1 && algorithm != HOST_HASH_SHA256) || !out || object || object_length || secret ||
      secret_length || flags)
    return XBOX_STATUS_NOT_SUPPORTED;
  auto* h = static_cast<host_hash_object*>(std::calloc(1, sizeof(host_hash_object)));
  if (!h) return XBOX_STATUS_NO_MEMORY;
  const EVP_MD* md = algorithm == HOST_HASH_SHA1 ? EVP_sha1() : EVP_sha256();
  h->digest_size = algorithm == HOST_HASH_SHA1 ? 20 : 32;
  h->context = EVP_MD_CTX_new();
  if (!h->context || EVP_DigestInit_ex(h->context, md, nullptr) != 1) {
    EVP_MD_CTX_free(h->context);
    std::free(h);
    return XBOX_STATUS_UNSUCCESSFUL;
  }
  *out = h;
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_hash_update(host_hash_object* hash, const void* data, size_t length, uint32_t flags) {
  if (!hash || flags || hash->finished || (!data && length)) return XBOX_STATUS_INVALID_PARAMETER;
  if (length && EVP_DigestUpdate(hash->context, data, length) != 1) return XBOX_STATUS_INVALID_PARAMETER;
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_hash_finish(host_hash_object* hash, void* output, uint32_t output_length, uint32_t flags) {
  if (!hash || !output || flags || hash->finished || output_length != hash->digest_size)
    return XBOX_STATUS_INVALID_PARAMETER;
  hash->finished = 1;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(hash->context, digest, &size) != 1 || size != hash->digest_size)
    return XBOX_STATUS_UNSUCCESSFUL;
  std::memcpy(output, digest, size);
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_hash_destroy(host_hash_object* hash) {
  if (!hash) return XBOX_STATUS_INVALID_PARAMETER;
  EVP_MD_CTX_free(hash->context);
  std::free(hash);
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_hash(uint32_t algorithm, const void* secret, uint32_t secret_length, const void* data, size_t length,
                   void* output, uint32_t output_length) {
  if (secret || secret_length) return XBOX_STATUS_NOT_SUPPORTED;
  host_hash_object* h = nullptr;
  uint32_t status = host_hash_create(algorithm, &h, nullptr, 0, nullptr, 0, 0);
  if (status) return status;
  status = host_hash_update(h, data, length, 0);
  if (!status) status = host_hash_finish(h, output, output_length, 0);
  host_hash_destroy(h);
  return status;
}

// ---------------------------------------------------------------------------
// Keyboard snapshot and window queries. One thread writes the snapshot once a
// frame; readers take it without a lock and may see the previous frame's.

namespace {
std::atomic<uint8_t> g_keys[512];
std::atomic<uint32_t> g_snapshot_tid{0};
std::atomic<void*> g_focus{nullptr};

// Virtual key -> SDL scancode; -1 for keys that always read as up.
int scancode_of(int32_t vk) {
  switch (vk) {
    case 8:
      return SDL_SCANCODE_BACKSPACE;
    case 13:
      return SDL_SCANCODE_RETURN;
    case 16:
      return SDL_SCANCODE_LSHIFT;
    case 32:
      return SDL_SCANCODE_SPACE;
    case 37:
      return SDL_SCANCODE_LEFT;
    case 38:
      return SDL_SCANCODE_UP;
    case 39:
      return SDL_SCANCODE_RIGHT;
    case 40:
      return SDL_SCANCODE_DOWN;
    default:
      break;
  }
  if (vk >= 49 && vk <= 57) return vk - 19;
  if (vk >= 65 && vk <= 90) return vk - 61;
  return -1;
}
}  // namespace

void host_keyboard_snapshot() {
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  for (int i = 0; i < 512; ++i) g_keys[i].store(state && i < count ? state[i] : 0, std::memory_order_relaxed);
  g_snapshot_tid.store(host_current_thread_id(), std::memory_order_relaxed);
  g_focus.store(SDL_GetKeyboardFocus(), std::memory_order_release);
}

void* host_foreground_window() { return g_focus.load(std::memory_order_acquire); }

uint32_t host_window_thread_process_id(void* window, uint32_t* process_id) {
  if (!window) {
    if (process_id) *process_id = 0;
    return 0;
  }
  if (process_id) *process_id = host_current_process_id();
  return g_snapshot_tid.load(std::memory_order_relaxed);
}

uint16_t host_get_async_key_state(int32_t virtual_key) {
  if (!g_focus.load(std::memory_order_acquire)) return 0;
  int scancode = scancode_of(virtual_key);
  if (scancode < 0) return 0;
  return g_keys[scancode].load(std::memory_order_relaxed) ? 0x8000 : 0;
}

int GetClientRect(void* window, host_rect* out) {
  if (!window || !out) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSize(static_cast<SDL_Window*>(window), &w, &h);
  *out = host_rect{0, 0, w, h};
  return 1;
}
