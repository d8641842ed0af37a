// The Direct3D 8 layer: the title's Direct3D 8 entries from the graphics call
// frame to the device, its state and its inline command arena.
//
// A glue thunk hands its entry index and stdcall words to the call frame
// (pilot_d3d8_abi_call, which start-up installs into the graphics seam of the
// glue); the frame gives the entry a canonical frame in the thread's frame
// page and calls the service wrapper, which calls the entry dispatcher under
// the graphics device lock. The layer keeps the title's device block and
// state caches (guest addresses of the build, pilot_d3d8_title_layout) in
// line with what it forwards to the graphics backend.
//
// The graphics backend and the shader translation are later subsystems: the
// layer reaches them only through the service table below, which start-up
// fills as they land. Every member of the default table stops with the name
// of the function it stands for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/runtime_locks.h"

extern "C" {

inline constexpr int32_t PILOT_GFX_E_UNEXPECTED = int32_t(0x8000FFFFu);
inline constexpr int32_t PILOT_GFX_E_INVALIDARG = int32_t(0x80070057u);
inline constexpr int32_t PILOT_GFX_E_NOTIMPL = int32_t(0x80004001u);
inline constexpr int32_t PILOT_GFX_E_OUTOFMEMORY = int32_t(0x8007000Eu);
inline constexpr uint32_t PILOT_GFX_TITLE_CHARS = 256;

// The pixel shader definition, by word.
inline constexpr uint32_t PSDEF_FINAL_INPUTS_ABCD = 8;
inline constexpr uint32_t PSDEF_FINAL_INPUTS_EFG = 9;
inline constexpr uint32_t PSDEF_CONSTANT0 = 10;  // eight stages
inline constexpr uint32_t PSDEF_CONSTANT1 = 18;  // eight stages
inline constexpr uint32_t PSDEF_FINAL_CONSTANT0 = 43;
inline constexpr uint32_t PSDEF_FINAL_CONSTANT1 = 44;
inline constexpr uint32_t PSDEF_COMBINER_COUNT = 53;  // low 4 bits: the stages
inline constexpr uint32_t PSDEF_TEXTURE_MODES = 54;
inline constexpr uint32_t PSDEF_INPUT_TEXTURE = 56;
inline constexpr uint32_t PSDEF_C0_MAPPING = 57;  // 4 bits per stage: the constant it takes
inline constexpr uint32_t PSDEF_C1_MAPPING = 58;
inline constexpr uint32_t PSDEF_FINAL_MAPPING = 59;  // final constants 0 and 1, 4 bits each
inline constexpr uint32_t PSDEF_WORDS = 60;
inline constexpr uint32_t PSDEF_BYTES = 4 * PSDEF_WORDS;
inline constexpr uint32_t PSDEF_FINAL_FLAG = 0x100;  // in the final mapping word
// The title's render-state cache holds definition words 0 .. INPUT_TEXTURE at
// the same indices.
inline constexpr uint32_t PSDEF_CACHED_WORDS = PSDEF_INPUT_TEXTURE + 1;

// Registers the layer's thread-exit hook (pilot_graphics_abi_retire) with
// the core, so that the end of every guest thread retires its call frame.
// Start-up calls it before any guest thread runs. Idempotent.
void pilot_d3d8_install();

// Stores the UTF-8 title for the window the device creates: 0, or
// E_UNEXPECTED once the window exists, E_INVALIDARG for a missing, empty or
// invalid text or one longer than 255 characters.
int32_t pilot_gfx_set_window_title(const char* title);
// The stored title as wide characters (initially "Xbox native reference").
const wchar_t* pilot_gfx_window_title();
// Marks the window as created (the device does when it opens it).
void pilot_gfx_note_window_created(int created);

// At a thread's end: stops "thread exits inside graphics ABI callback" while
// a graphics call frame is open; releases the thread's frame page (stop
// "graphics ABI frame retirement failed" with the status).
void pilot_graphics_abi_retire();

// ---------------------------------------------------------------------------
// Services of the later graphics subsystems
// ---------------------------------------------------------------------------

// Every function the layer calls in the graphics backend (pilot_gfx_*,
// pilot_native_*) and the shader translation (d3d8_ffp_*, pilot_shader_*).
// HRESULT results are negative on refusal; "accepted" results are non-zero
// when the backend took the value.
struct pilot_d3d8_services {
  int (*native_operation_owner)();
  void (*native_strip_batch_flush_all)();
  int32_t (*validate_presentation)(const uint32_t parameters[17]);
  int32_t (*create_device)(const uint32_t parameters[17]);
  void (*close_device)();
  int (*get_viewport)(uint32_t viewport[6]);  // 1 when the device has one
  int32_t (*set_viewport)(const uint32_t viewport[6]);
  int (*set_render_state)(uint32_t state, uint32_t value);                   // accepted
  int (*set_texture_state)(uint32_t stage, uint32_t state, uint32_t value);  // accepted
  // The backend's five generation counters (render states, then stages 0..3);
  // 1 when the backend reports them.
  int (*device_generation)(uint64_t generation[5]);
  int32_t (*set_transform)(uint32_t index, const float matrix[16]);
  int32_t (*set_gamma_ramp)(const uint8_t ramp[768]);
  int (*kickoff)();                                                           // non-zero on success
  int (*apply_nv2a_method)(uint32_t method, uint32_t value, uint32_t apply);  // accepted
  uint32_t (*surface_reference)(uint32_t surface, int up);                    // the backend's new count
  void (*ffp_projection_viewport)(float out[16], const float projection[16], const float viewport[16]);
  void (*shader_set_constants)(uint32_t first, uint32_t count, const void* values);
  // Native vertex buffers: handles are 1-based, 0 means none.
  int32_t (*create_vertex_buffer)(uint32_t bytes, uint32_t* native);
  void (*destroy_vertex_buffer)(uint32_t native);
  void (*bind_vertex_stream)(uint32_t stream, uint32_t native, uint32_t stride);
  void (*upload_vertex_buffer)(uint32_t native, const void* source, uint32_t bytes);
};

// The table whose members all stop with their function's name.
pilot_d3d8_services pilot_d3d8_default_services();
// Installs a table (copied); a null member stops "incomplete graphics service
// table" with the member's position. Start-up calls it before the first
// graphics entry; tests install recording fakes.
void pilot_d3d8_install_services(const pilot_d3d8_services* services);

// ---------------------------------------------------------------------------
// The title's Direct3D data
// ---------------------------------------------------------------------------

// Guest addresses of the title library's device and state tables.
struct pilot_d3d8_title_layout {
  uint32_t device;          // device block, 0x2AE0 bytes
  uint32_t device_pointer;  // u32: the device while one exists, else 0
  uint32_t streams;         // PILOT_D3D8_STREAMS records, below
  uint32_t fvf_shader;
  uint32_t index_data;
  uint32_t texture_stage_cache;  // 4 stages x 32 u32
  uint32_t render_state_cache;   // 146 u32 in the title's numbering
  uint32_t kickoff_size;
  uint32_t push_buffer_size;
  uint32_t push_mark;
};
inline constexpr pilot_d3d8_title_layout PILOT_D3D8_LAYOUT_VESK_USA = {0x0019B200, 0x0019DCE0, 0x0019DCE8, 0x0019DDA8,
                                                                       0x0019DED4, 0x0019DEE0, 0x0019E0E0, 0x0019E328,
                                                                       0x0019E32C, 0x0019B230};
// The layout the layer uses (initially the one above); start-up sets the
// build's before the first entry.
void pilot_d3d8_set_title_layout(const pilot_d3d8_title_layout* layout);
const pilot_d3d8_title_layout* pilot_d3d8_title_layout_current();

inline constexpr uint32_t PILOT_D3D8_DEVICE_BYTES = 0x2AE0;

// A record of the title's stream table.
inline constexpr uint32_t PILOT_D3D8_STREAM_STRIDE = 0;
inline constexpr uint32_t PILOT_D3D8_STREAM_HEADER = 8;  // the vertex buffer's header, 0 when none
inline constexpr uint32_t PILOT_D3D8_STREAM_BYTES = 12;
inline constexpr uint32_t PILOT_D3D8_STREAMS = 16;

// ---------------------------------------------------------------------------
// Call frame and entry dispatcher
// ---------------------------------------------------------------------------

inline constexpr uint32_t PILOT_D3D8_ENTRIES = 131;
inline constexpr uint32_t PILOT_D3D8_FRAME_DEPTH = 16;

// The graphics call frame: the service start-up installs into the glue's
// graphics seam (same contract as pilot_graphics_abi_call). Stops "invalid
// graphics ABI frame" for an index above 130, more than 32 words, a byte
// count other than 4 x count or the entry table's, a null argument pointer,
// a 17th nested frame or a pop that would wrap.
void pilot_d3d8_abi_call(uint32_t index, const uint32_t* arguments, uint32_t count, uint32_t bytes);
// The service wrapper (journal, blocking release, profile, safepoint).
void pilot_graphics_service_call(uint32_t index);
// The entry dispatcher: creation gate, device lock, inline commands, handler.
void pilot_graphics_entry(uint32_t index);
// Index of "D3D_BlockOnResource" in the entry table, 131 when absent.
uint32_t pilot_graphics_block_entry_index();

// The graphics device lock (serialises every locked entry).
pilot_runtime_lock* pilot_d3d_device_lock();
// 1 while a device is created.
int pilot_d3d_device_created();
// The process's end, once the last title thread has ended: closes the
// device the title left open as its last release would, so that nothing of
// the host device outlives the process. A device whose surfaces the title
// still holds, or that a wait still uses, is left as it is.
void pilot_d3d_close_at_exit();

// ---------------------------------------------------------------------------
// Device, presentation parameters and surfaces
// ---------------------------------------------------------------------------

struct pilot_d3d_descriptor {
  uint32_t width, height, multisample, auto_depth, flags, format, arrangement;
};
// 1 when the 17 presentation words are acceptable, with the descriptor.
int pilot_d3d_presentation_descriptor(const uint32_t parameters[17], pilot_d3d_descriptor* out);
// The current device's descriptor; stops "invalid guest presentation descriptor".
void pilot_d3d_current_descriptor(pilot_d3d_descriptor* out);

// Presentation surfaces 0 back buffer, 1 front, 2 depth, 3 second back.
uint32_t pilot_d3d_surface_mask();
uint32_t pilot_d3d_surface_index(uint32_t header);
uint32_t pilot_d3d_surface_reference(uint32_t index, int add);
void pilot_d3d_sync_surface_references();
void pilot_d3d_project_surfaces(uint32_t mode);
void pilot_d3d_reserve_surfaces();
uint32_t pilot_d3d_surface_header(uint32_t index);  // guest address of its header

// ---------------------------------------------------------------------------
// Render and texture-stage state
// ---------------------------------------------------------------------------

inline constexpr uint32_t PILOT_D3D_RENDER_STATES = 166;
inline constexpr uint32_t PILOT_D3D_TITLE_RENDER_STATES = 146;
// Layer state -> title cache slot (-1: none), and the inverse.
int32_t pilot_d3d_title_slot(uint32_t layer_state);
int32_t pilot_d3d_layer_state(uint32_t title_slot);
void pilot_d3d_set_render_state(uint32_t state, uint32_t value, int apply);
void pilot_d3d_set_texture_state(uint32_t stage, uint32_t state, uint32_t value, int apply);
uint32_t pilot_d3d_render_state_value(uint32_t state);
void pilot_d3d_apply_deferred_states();
void pilot_d3d_render_state_mapping_setup();
const char* pilot_d3d_diagnostic_setting(uint32_t index);
int pilot_d3d_deferred_cache_valid(uint64_t* generation);

// ---------------------------------------------------------------------------
// Transforms, projection and viewport
// ---------------------------------------------------------------------------

void pilot_d3d_set_transform(uint32_t index, uint32_t matrix_address);
void pilot_d3d_init_projection(const float projection[16]);
void pilot_d3d_update_projection_viewport();
void pilot_d3d_viewport_window(float offset[4], float scale[4]);
// Stores a viewport {X, Y, Width, Height, MinZ, MaxZ} in the device block.
void pilot_d3d_apply_viewport(const uint32_t viewport[6]);

// ---------------------------------------------------------------------------
// Push-buffer commands
// ---------------------------------------------------------------------------

struct pilot_pushbuf_reader {
  uint32_t base;
  uint32_t size;
  uint32_t get;
  uint32_t start;
  uint32_t error;
  uint32_t error_detail;
  uint64_t methods_applied;
  uint64_t parses;
};
inline constexpr uint32_t PILOT_PUSHBUF_BAD_RANGE = 1;
inline constexpr uint32_t PILOT_PUSHBUF_BAD_HEADER = 2;
inline constexpr uint32_t PILOT_PUSHBUF_SHORT_RUN = 3;
inline constexpr uint32_t PILOT_PUSHBUF_REFUSED_VALIDATING = 4;
inline constexpr uint32_t PILOT_PUSHBUF_REFUSED_APPLYING = 5;
inline constexpr uint32_t PILOT_PUSHBUF_FAILED_BEFORE = 6;

using pilot_pushbuf_method_fn = int (*)(void* user, uint32_t method, uint32_t value, int apply);
int pilot_pushbuf_init(pilot_pushbuf_reader* reader, uint32_t base, uint32_t size, uint32_t start);
// `words` holds the bytes from base + get up to `put` (a guest address).
uint32_t pilot_pushbuf_parse(pilot_pushbuf_reader* reader, const uint32_t* words, uint32_t put,
                             pilot_pushbuf_method_fn method, void* user);
uint32_t pilot_pushbuf_parse_reserved(pilot_pushbuf_reader* reader, const uint32_t* words, uint32_t put,
                                      uint32_t minimum, uint32_t reserve, pilot_pushbuf_method_fn method, void* user,
                                      uint32_t* out_put, uint32_t* out_limit);
void pilot_d3d_consume_inline_commands();
uint32_t pilot_d3d_make_space(uint32_t minimum, uint32_t reserve);
int pilot_d3d_apply_inline_method(void* user, uint32_t method, uint32_t value, int apply);
// The device's reader (tests and diagnostics).
const pilot_pushbuf_reader* pilot_d3d_inline_reader();

// ---------------------------------------------------------------------------
// Page write watch
// ---------------------------------------------------------------------------

// What watched bytes were uploaded into: identity (an owner serial or an
// image identity; 0 never matches), kind (1 vertex buffer, 2 texture), then
// format, width, height, levels for a texture and 0, bytes, 1, 1 for a
// vertex buffer.
struct pilot_watch_key {
  uint64_t identity;
  uint64_t kind;
  uint32_t words[4];
};
static_assert(sizeof(pilot_watch_key) == 32);

// One 4 KiB page of a range watch.
struct pilot_page_record {
  host_write_watch watch;
  uint64_t verified_epoch;
  uint32_t dirty;  // 1: must be compared or uploaded
  uint32_t spare;
};
static_assert(sizeof(pilot_page_record) == 64);

// A range watch (one per native vertex buffer); all zero when empty.
struct pilot_range_watch {
  uint64_t base;
  uint64_t length;
  uint64_t pages;
  uint64_t page_bytes;
  pilot_watch_key key;
  uint64_t epoch;
  pilot_page_record* records;
};

// A one-shot watch over a texture's whole storage.
struct pilot_owner_watch {
  host_write_watch watch;
  uint64_t version;
  pilot_watch_key key;
};

inline constexpr uint64_t PILOT_PAGE_WATCH_MAX_PAGES = 16384;
inline constexpr uint64_t PILOT_PAGE_WATCH_BUDGET = 0x1000000;

// The host write-watch service the watch arms. A working host's end leaves
// the armed word set when no write reached the range since begin and clears
// it otherwise; the Linux host never arms.
struct pilot_page_watch_host {
  int (*begin)(const void* address, size_t length, host_write_watch* watch);
  void (*end)(host_write_watch* watch);
  int (*unchanged)(const host_write_watch* watch);
};
// Installs a host service (copied); null restores the platform's.
void pilot_page_watch_set_host(const pilot_page_watch_host* host);

uint64_t pilot_page_watch_serial();
void pilot_page_watch_build(pilot_range_watch* record, const pilot_watch_key* key, const void* base, uint64_t length,
                            const void* reference, uint64_t offset, uint64_t count);
int pilot_page_watch_range_unchanged(const pilot_range_watch* record, const pilot_watch_key* key, const void* base,
                                     uint64_t length, uint64_t offset, uint64_t count);
void pilot_page_watch_clear_range(pilot_range_watch* record, uint64_t offset, uint64_t count);
void pilot_page_watch_bump_epoch(pilot_range_watch* record);
void pilot_page_watch_free(pilot_range_watch* record);
// Page-record bytes of all range watches together.
uint64_t pilot_page_watch_total_bytes();
int pilot_page_watch_check_owner(const pilot_owner_watch* block, const pilot_watch_key* key, const void* base,
                                 uint64_t length, uint64_t version);
int pilot_page_watch_init_owner(pilot_owner_watch* block, const pilot_watch_key* key, const void* base,
                                uint64_t length);
void pilot_page_watch_reset_owner(pilot_owner_watch* block, uint64_t version);

// ---------------------------------------------------------------------------
// Guest resource headers and ownership records
// ---------------------------------------------------------------------------

// Header words: common (reference count, type, binding count, created by the
// library), data, lock (completion mark), format, size, parent.
inline constexpr uint32_t PILOT_D3D_HEADER_COMMON = 0;
inline constexpr uint32_t PILOT_D3D_HEADER_DATA = 4;
inline constexpr uint32_t PILOT_D3D_HEADER_LOCK = 8;
inline constexpr uint32_t PILOT_D3D_HEADER_FORMAT = 12;
inline constexpr uint32_t PILOT_D3D_HEADER_SIZE = 16;
inline constexpr uint32_t PILOT_D3D_HEADER_PARENT = 20;  // surfaces of a texture
// A texture's header ends at the size word, a surface's at the parent word.
inline constexpr uint32_t PILOT_D3D_TEXTURE_HEADER_BYTES = 20;
inline constexpr uint32_t PILOT_D3D_SURFACE_HEADER_BYTES = 24;
// A buffer's header ends at the lock word; a layer-made index buffer keeps
// its indices right after it.
inline constexpr uint32_t PILOT_D3D_BUFFER_HEADER_BYTES = 12;
inline constexpr uint32_t PILOT_D3D_COMMON_REFERENCES = 0xFFFF;
inline constexpr uint32_t PILOT_D3D_COMMON_TYPE_SHIFT = 16;
inline constexpr uint32_t PILOT_D3D_COMMON_TYPE_MASK = 7u << 16;
inline constexpr uint32_t PILOT_D3D_COMMON_BINDINGS_SHIFT = 19;
inline constexpr uint32_t PILOT_D3D_COMMON_BINDINGS_MASK = 15u << 19;
inline constexpr uint32_t PILOT_D3D_COMMON_CREATED = 1u << 24;
inline constexpr uint32_t PILOT_D3D_TYPE_VERTEX = 0, PILOT_D3D_TYPE_INDEX = 1, PILOT_D3D_TYPE_TEXTURE = 4,
                          PILOT_D3D_TYPE_SURFACE = 5;

// Format codes (bits 8-15 of the format word).
inline constexpr uint32_t PILOT_D3D_FORMAT_CODE_SHIFT = 8;
inline constexpr uint32_t PILOT_D3D_FORMAT_CODE_MASK = 0xFF;
inline constexpr uint32_t pilot_d3d_format_code(uint32_t format_word) {
  return format_word >> PILOT_D3D_FORMAT_CODE_SHIFT & PILOT_D3D_FORMAT_CODE_MASK;
}
inline constexpr uint32_t PILOT_D3DFMT_L8 = 0, PILOT_D3DFMT_A1R5G5B5 = 2, PILOT_D3DFMT_X1R5G5B5 = 3,
                          PILOT_D3DFMT_A4R4G4B4 = 4, PILOT_D3DFMT_R5G6B5 = 5, PILOT_D3DFMT_A8R8G8B8 = 6,
                          PILOT_D3DFMT_X8R8G8B8 = 7, PILOT_D3DFMT_DXT1 = 12, PILOT_D3DFMT_DXT3 = 14,
                          PILOT_D3DFMT_DXT5 = 15, PILOT_D3DFMT_LIN_R5G6B5 = 17, PILOT_D3DFMT_LIN_A8R8G8B8 = 18,
                          PILOT_D3DFMT_LIN_X8R8G8B8 = 30, PILOT_D3DFMT_YUY2 = 36, PILOT_D3DFMT_UYVY = 37,
                          PILOT_D3DFMT_V8U8 = 40, PILOT_D3DFMT_LIN_D24S8 = 46;
// 1 for the linear codes (rows padded to 64 bytes, sizes in the size word).
int pilot_d3d_format_linear(uint32_t code);

struct pilot_d3d_texture_record {
  uint32_t header;  // 0: free slot
  uint32_t data;
  uint32_t bytes;
  uint32_t width, height, levels, format;
  uint32_t references;
  uint32_t native;
  uint32_t target_kind;  // 0 sampled, 1 colour target, 2 depth target
  uint32_t cpu_written;
  uint32_t parent;  // index + 1 of the parent texture record
  uint32_t level;
  uint32_t bindings;
  uint32_t caller_owned;
  uint32_t alias_kind;  // 1 presentation surface, 2 another owned texture
  uint32_t alias_source;
  uint32_t format_word, size_word;
  uint32_t borrowed;
  uint32_t standalone_surface;
  uint32_t upload_pending;
  uint32_t waits;
  pilot_owner_watch watch;
};

struct pilot_d3d_vertex_record {
  uint32_t header;  // 0: free slot
  uint32_t cpu;     // contiguous-window address of the storage, bit 31 set
  uint32_t bytes;
  uint32_t references;
  uint32_t native;
  uint32_t storage_borrowed;
  uint32_t bindings;
  uint32_t header_borrowed;
  uint32_t waits;
};

struct pilot_d3d_index_record {
  uint32_t header;  // 0: free slot
  uint32_t data;    // header + 12
  uint32_t bytes;   // 0 for a borrowed header
  uint32_t references;
  uint32_t bindings;
  uint32_t header_borrowed;
  uint64_t completion_serial;
  uint32_t waits;
};

inline constexpr uint32_t PILOT_D3D_NO_SLOT = 0xFFFFFFFFu;

uint32_t pilot_d3d_texture_level_bytes(const pilot_d3d_texture_record* record, uint32_t level);
void pilot_d3d_write_texture_header(const pilot_d3d_texture_record* record);
uint32_t pilot_d3d_texture_record_slot();
uint32_t pilot_d3d_vertex_record_slot();
uint32_t pilot_d3d_index_record_slot();
uint32_t pilot_d3d_texture_owner(uint32_t header);
int32_t pilot_d3d_vertex_record_find(uint32_t header);
int pilot_d3d_texture_exposure_cache();
// Records by index (valid until the table grows) and the slot counts.
pilot_d3d_texture_record* pilot_d3d_texture_record_at(uint32_t index);
pilot_d3d_vertex_record* pilot_d3d_vertex_record_at(uint32_t index);
pilot_d3d_index_record* pilot_d3d_index_record_at(uint32_t index);
uint32_t pilot_d3d_texture_record_count();
uint32_t pilot_d3d_vertex_record_count();
uint32_t pilot_d3d_index_record_count();
// Backing borrows on the contiguous region that holds a texture's storage.
void pilot_d3d_texture_backing_borrow(uint32_t address, uint32_t bytes);
void pilot_d3d_texture_backing_release(uint32_t address, uint32_t bytes);
// Frees every table and empties the caches (device release, tests).
void pilot_d3d_resource_tables_reset();

// ---------------------------------------------------------------------------
// Vertex and index buffer ownership
// ---------------------------------------------------------------------------

uint32_t pilot_d3d_vertex_owner(uint32_t header);  // record index
uint32_t pilot_d3d_register_vertex_storage(uint32_t header, uint32_t cpu, uint32_t references,
                                           uint32_t header_borrowed);
void pilot_d3d_vertex_binding(uint32_t header, int add);
void pilot_d3d_set_stream_source(uint32_t stream, uint32_t header, uint32_t stride);
uint32_t pilot_d3d_create_vertex_buffer(uint32_t bytes);  // guest header, 0 when refused
void pilot_d3d_vertex_record_retire(uint32_t record);
void pilot_d3d_index_record_retire(uint32_t record);
uint32_t pilot_d3d_index_owner(uint32_t header);  // record index
void pilot_d3d_set_indices(uint32_t header, uint32_t base_vertex_index);
// D3DDevice_CreateIndexBuffer: HRESULT, the header stored at `out`.
int32_t pilot_d3d_create_index_buffer(uint32_t length, uint32_t out);

// ---------------------------------------------------------------------------
// Draw path, presentation and GPU completion
// ---------------------------------------------------------------------------

// What the draw path, the swap and the GPU waits call in the graphics
// backend and the shader translation. Installed like the table above (a
// null member stops "incomplete graphics draw service table" with its
// position); every default member stops with its function's name.
struct pilot_d3d8_draw_services {
  int32_t (*draw)(uint32_t primitive, uint32_t first, uint32_t count);
  int32_t (*draw_indexed)(uint32_t primitive, uint32_t index_count, const uint16_t* indices, int32_t base);
  int32_t (*draw_up)(uint32_t primitive, uint32_t count, const void* data, uint32_t stride);
  void (*strip_batch_mode)(int on);
  // Vertex bytes of an FVF (stream 0), 0 when the backend has no layout.
  uint32_t (*fvf_vertex_size)(uint32_t fvf);
  // The FVF's 16 input records {data type, stream, offset}; its vertex size.
  uint32_t (*fvf_layout)(uint32_t fvf, uint32_t inputs[48]);
  // Brings bytes [offset, offset + length) of the native buffer up to date
  // from the guest storage; negative on failure.
  int32_t (*sync_vertex_range)(uint32_t native, const void* storage, uint32_t offset, uint32_t length);
  uint32_t (*feedback_targets)();  // non-zero when a sampled texture is also bound as a target
  int (*texture_stage_supported)(uint32_t kind, uint32_t primitive, uint32_t vertex_shader);  // accepted
  int (*set_point_params)(const float params[8]);                                             // accepted
  // The pre-transformed format's vertex stage and its screen-space rows.
  int32_t (*set_screen_space_transform)(uint32_t fvf, const float offset[2], float scale, float bias);
  int32_t (*bind_raster_constants)(const float scale[4], const float bias[4]);
  int32_t (*bind_pretransformed)(uint32_t fvf);
  int32_t (*bind_screen_fog)(uint32_t fvf, const float projection[16], int immediate);
  int32_t (*bind_fvf_lit)(uint32_t fvf);
  int32_t (*bind_fvf_blend)(uint32_t fvf);
  int32_t (*bind_fixed)(uint32_t native_program);
  int32_t (*validate_fog)(const float scale[4], const float offset[4]);
  // Streams a vertex program reads (bit mask) with each one's element stride.
  uint32_t (*stream_plan)(uint32_t strides[16]);
  // Non-zero when a native vertex program reads current vertex attributes
  // (values set outside any stream) as well as its streams.
  uint32_t (*program_reads_current)(uint32_t native_program);
  int (*get_current_input)(uint32_t reg, float value[4]);        // non-zero on success
  int (*set_current_input)(uint32_t reg, const float value[4]);  // non-zero on success
  int32_t (*present)();
  // Completion serials: drain submits all work and answers its serial; poll
  // answers 0 once a serial completed; serial answers the last use of a
  // native object (kind 1 surface, 2 texture, 3 vertex buffer); submitted is
  // the newest submission's serial; event answers a host event signalled at
  // completion, or null.
  uint64_t (*completion_drain)();
  int (*completion_poll)(uint64_t serial);
  uint64_t (*completion_serial)(uint32_t kind, uint32_t object);
  uint64_t (*completion_submitted)();
  host_handle (*completion_event)(uint64_t serial);
  // The presentation raster as width x height 4-byte pixels, rows top down.
  int32_t (*capture_raster)(uint8_t* pixels, uint32_t width, uint32_t height);
  // Display reset to new presentation parameters.
  int32_t (*reset)(const uint32_t parameters[17]);
  // The fixed-function lighting of the coming draw: the 1004-byte snapshot
  // (material, nine render states, light count, eight light slots, view).
  int32_t (*bind_fixed_lighting)(const uint8_t snapshot[1004]);
  // The draw capture's probes: the 192 vertex constants, and the reference
  // transform of every vertex of a program (208 bytes each).
  void (*snapshot_constants)(uint8_t out[3072]);
  int32_t (*prepare_reference)(uint32_t native, const void* const streams[16], uint32_t count, uint8_t* out);
  // The movie capture's probe: one byte channel of a native texture's CPU
  // copy at every step-th texel, grid_width x grid_height bytes; non-zero
  // on success.
  int (*sample_texture_channel)(uint32_t native, uint32_t step, uint8_t* out, uint32_t grid_width,
                                uint32_t grid_height);
  // The draw-state capture's probes: the 56-byte description of the bound
  // targets (negative on failure), and level 0 of a native texture read back.
  int32_t (*describe_targets)(uint8_t out[56]);
  int32_t (*read_texture)(uint32_t native, uint32_t level, uint8_t* out, uint32_t bytes);
  // The scene capture's probe: reference target 0 (the bound render target)
  // or 1 (the bound depth-stencil target) as {width, height, DXGI format}
  // and, with room given, width x height x 4 bytes; 0 read, 1 nothing bound,
  // negative refused.
  int32_t (*reference_target_readback)(uint32_t target, uint8_t* data, uint64_t capacity, uint32_t shape[3]);
  // Frame interpolation: the output rate the visual plan asks for (0: none),
  // whether a blended frame can be presented, and one blended present (1:
  // not presented now, negative on failure).
  uint32_t (*interpolation_rate)();
  // Counters of the interpolated output: source frames, host presents, the
  // frames of history kept and the output size.
  void (*interpolation_stats)(uint64_t* sources, uint64_t* presents, uint32_t* history, uint32_t* width,
                              uint32_t* height);
  int (*interpolation_ready)();
  int32_t (*interpolated_present_tick)();
};
pilot_d3d8_draw_services pilot_d3d8_default_draw_services();
void pilot_d3d8_install_draw_services(const pilot_d3d8_draw_services* services);

// The display clock's time source, its timer and the kernel's display pulse.
// The default reads the guest interrupt time, sleeps on a host waitable
// timer and arms the kernel dispatcher's pulse; tests install a clock of
// their own.
using pilot_d3d_pulse_routine = void (*)(uint64_t tick);
struct pilot_d3d8_display_services {
  uint64_t (*now)();
  void (*wait_until)(uint64_t deadline);
  void (*pulse_arm)(uint64_t epoch, uint32_t rate, pilot_d3d_pulse_routine routine);
  void (*pulse_wait_idle)();
};
pilot_d3d8_display_services pilot_d3d8_default_display_services();
void pilot_d3d8_install_display_services(const pilot_d3d8_display_services* services);

// The draw routine every draw entry ends in: {primitive, first, count}, the
// guest address of user vertices (0 for vertex buffers) and their stride,
// 16-bit indices with their count and base vertex index, immediate vertices.
void pilot_d3d_draw(const uint32_t draw[3], uint32_t user_data, uint32_t stride, const uint16_t* indices,
                    uint32_t index_count, int32_t base, const void* immediate);
// Immediate mode: 1 when the entry was Begin, SetVertexData2f/4f or End and
// is served; stops for any other entry while a batch is open.
int pilot_d3d_immediate(uint32_t index, uint32_t args);
int pilot_d3d_immediate_active();

// Swap and the presentation queue.
uint32_t pilot_d3d_swap();
uint32_t pilot_d3d_retire_presents(uint64_t blank);
uint32_t pilot_d3d_present_queue_length();
// Frame interpolation: the worker that presents blended frames between the
// title's, and the step the end of each locked entry runs for it.
void pilot_d3d_cooperative_interpolation();
int pilot_d3d_interpolation_running();
void pilot_d3d_interpolation_stop();
// Display clock: the time of the tick after now; the vertical-blank routine
// the pulse runs; the display side of the last device Release.
uint64_t pilot_display_next_tick(uint64_t epoch, uint64_t now, uint32_t rate);
uint64_t pilot_display_tick_index(uint64_t epoch, uint64_t now, uint32_t rate);
void pilot_display_timer_wait(uint64_t deadline);
void pilot_d3d_vblank_routine(uint64_t tick);
void pilot_display_shutdown();
// D3DDevice_Reset: new presentation parameters (17 words at a guest
// address) while the device and its resources stay; an HRESULT.
int32_t pilot_d3d_reset(uint32_t parameters);

// GPU completion waits (the device lock held on entry and return).
void pilot_d3d_gpu_completion_wait(uint64_t serial);
uint32_t pilot_d3d_fence_issue();
void pilot_d3d_fence_wait(uint32_t fence);
void pilot_d3d_fence_retire();
void pilot_d3d_block_on_resource(uint32_t header);
uint32_t pilot_d3d_resource_waits();
// The PLOV_PILOT_CALLBACK_PROFILE switch, and the wait at device release
// until no graphics callback of the kernel dispatcher thread is pending or
// running (the device lock given up meanwhile).
int pilot_d3d_callback_profile_switch();
void pilot_d3d_callback_stop();

// Diagnostic captures run by the swap and the draw path.
void pilot_d3d_present_capture();
void pilot_d3d_draw_capture(uint32_t shader, const uint32_t draw[3], uint32_t user_data, uint32_t user_stride,
                            const uint16_t* indices, uint32_t index_count, int32_t base, int before);

// ---------------------------------------------------------------------------
// Services for textures, targets and shader objects
// ---------------------------------------------------------------------------

// What the texture and surface entries call in the graphics backend. Native
// textures are 1-based handles (0 none); HRESULT results are negative on
// refusal. Target bindings: colour 0 the presentation target, depth
// 0xFFFFFFFF the presentation depth, 0 none, else a native texture.
struct pilot_d3d8_texture_services {
  int32_t (*create_texture)(uint32_t width, uint32_t height, uint32_t levels, uint32_t format, uint32_t usage,
                            uint32_t* native);
  int32_t (*create_surface_texture)(uint32_t width, uint32_t height, uint32_t levels, uint32_t format,
                                    uint32_t* native);
  int32_t (*create_depth_texture)(uint32_t width, uint32_t height, uint32_t* native);
  // A texture sharing the GPU image of a presentation surface (kind 1,
  // source = surface index) or of another native texture (kind 2).
  int32_t (*retain_image)(uint32_t kind, uint32_t source, uint32_t format, uint32_t* native);
  void (*destroy_texture)(uint32_t native);
  void (*set_texture)(uint32_t stage, uint32_t native);
  void (*set_sampling_format)(uint32_t stage, uint32_t format);
  // Without force a level the GPU wrote is kept.
  int32_t (*upload_sampled_texture)(uint32_t native, uint32_t level, const void* data, uint32_t bytes, int force);
  int32_t (*upload_texture)(uint32_t native, uint32_t level, const void* data, uint32_t bytes);
  int32_t (*download_texture)(uint32_t native, void* data, uint32_t bytes);
  int32_t (*set_render_target)(uint32_t color, uint32_t depth);
  int32_t (*clear)(uint32_t flags, uint32_t color, uint32_t stencil, float z);
  // 1 with the write serial and identity of the texture's image; 0 while a
  // level lacks content or the GPU copy is newer than the guest storage.
  int (*texture_version)(uint32_t native, uint64_t* serial, uint64_t* identity);
};

// One declared vertex input: data type (2 = not used), stream, byte offset.
struct pilot_d3d_shader_input {
  uint32_t type, stream, offset;
};

// What the shader objects call in the shader translation and the backend.
struct pilot_d3d8_shader_services {
  uint32_t (*declaration_format)(uint32_t type);  // bytes of one element
  int32_t (*create_program)(const uint32_t* words, uint32_t length, const pilot_d3d_shader_input inputs[16],
                            uint32_t* native);
  int32_t (*create_fixed)(const pilot_d3d_shader_input inputs[16], uint32_t* native);
  int32_t (*bind_program)(uint32_t native);
  void (*release_program)(uint32_t native);
  // The backend's strict layout of a flexible vertex format: 16 slots of
  // {format, stream, offset}.
  void (*fvf_layout_checked)(uint32_t fvf, uint32_t slots[48]);
  int32_t (*set_pixel_program)(const uint32_t definition[60], uint32_t texture_modes);
  void (*bind_pixel_pipeline)();
};

// The tables whose members stop with their function's name, and their
// installs (copied; a null member stops "incomplete graphics service table").
pilot_d3d8_texture_services pilot_d3d8_default_texture_services();
pilot_d3d8_shader_services pilot_d3d8_default_shader_services();
void pilot_d3d8_install_texture_services(const pilot_d3d8_texture_services* services);
void pilot_d3d8_install_shader_services(const pilot_d3d8_shader_services* services);

// The five tables as installed now; start-up's completeness check compares
// every member with the default above.
const pilot_d3d8_services* pilot_d3d8_installed_services();
const pilot_d3d8_draw_services* pilot_d3d8_installed_draw_services();
const pilot_d3d8_display_services* pilot_d3d8_installed_display_services();
const pilot_d3d8_texture_services* pilot_d3d8_installed_texture_services();
const pilot_d3d8_shader_services* pilot_d3d8_installed_shader_services();

// ---------------------------------------------------------------------------
// Texture and surface ownership and entries
// ---------------------------------------------------------------------------

uint32_t pilot_d3d_texture_take_ownership(uint32_t header);
uint32_t pilot_d3d_texture_sync_native(uint32_t index);
void pilot_d3d_texture_borrow_release(const pilot_d3d_texture_record* record);
uint32_t pilot_d3d_texture_reference(uint32_t index, int add);
void pilot_d3d_texture_binding(uint32_t header, int add);
void pilot_d3d_texture_record_retire(uint32_t index);
uint32_t pilot_d3d_reference_surface(uint32_t header, int add);

// D3DDevice_CreateTexture: HRESULT, the header stored at `out`.
int32_t pilot_d3d_create_texture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                                 uint32_t out);
void pilot_d3d_set_texture(uint32_t stage, uint32_t header);
void pilot_d3d_texture_refresh(uint32_t index);
int pilot_d3d_stage_texture_release(uint32_t stage, int apply);
uint32_t pilot_d3d_stage_texture(uint32_t stage);  // the layer's binding at a stage
uint32_t pilot_d3d_get_surface_level(uint32_t texture, uint32_t level);
void pilot_d3d_lock_texture(uint32_t header, uint32_t level, uint32_t out, uint32_t rect, uint32_t flags);
void pilot_d3d_set_render_target(uint32_t color, uint32_t depth);
// Width and height of the bound colour target.
void pilot_d3d_target_size(uint32_t* width, uint32_t* height);
void pilot_d3d_prepare_target(uint32_t header);
void pilot_d3d_prepare_target_surface(uint32_t header);
void pilot_d3d_upload_texture_level(const pilot_d3d_texture_record* record, uint32_t level);
// MmFreeContiguousMemory's retirement of the texture records whose storage
// lies inside the allocation [base, base + size); start-up installs it as
// the guest memory's contiguous retire hook.
void pilot_d3d_contiguous_retire(uint32_t base, uint32_t size);

// ---------------------------------------------------------------------------
// Shader objects and vertex declarations
// ---------------------------------------------------------------------------

struct pilot_d3d_vertex_shader_entry {
  uint32_t object;  // 0: free entry
  uint32_t native;
  uint32_t constant_mask[6];  // 192 bits
  float constants[192][4];
  uint32_t program[136][4];
  uint32_t program_length;  // instructions kept in `program`
  uint32_t fixed_function;
  uint32_t declaration_borrowed;
  uint32_t copy[69];  // words 1..69 of a borrowed object
};

int32_t pilot_d3d_create_vertex_shader(uint32_t declaration, uint32_t function, uint32_t out, uint32_t usage);
pilot_d3d_vertex_shader_entry* pilot_d3d_vertex_shader_owner(uint32_t handle);
void pilot_d3d_set_vertex_shader(uint32_t handle);
// The current vertex shader: a program handle (bit 0 set) or an FVF code.
uint32_t pilot_d3d_vertex_shader_handle();
int32_t pilot_d3d_create_pixel_shader(uint32_t definition, uint32_t out);
void pilot_d3d_set_pixel_shader(uint32_t handle);
void pilot_d3d_set_pixel_shader_constant(uint32_t first, uint32_t data, uint32_t count);
// One float4 as the ARGB word of a pixel constant.
uint32_t pilot_d3d_pack_pixel_constant(const float value[4]);
// Releases every shader object's native program and the guest objects the
// layer made, and forgets the tables (device release).
void pilot_d3d_shaders_release();

}  // extern "C"
