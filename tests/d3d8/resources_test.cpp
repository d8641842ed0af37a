// Guest resource headers, the ownership tables and the vertex and index
// buffers, driven through the call frame against the recording fake, with
// the guest memory services' contiguous allocations as the storage.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

// Checks buffer lifetimes by writing headers into guest memory, calling entries by number through
// d3d8_call, and comparing three views that must agree: the header word, the layer's record and
// the calls the fake recorded. The first word of a header carries the title's references in its
// low 16 bits and the stream or index bindings in bits 19 to 22. Releasing or unbinding retires a
// record once both counts are gone, and closing the device ends what is left or refuses to. A call
// expected to stop runs in the death test's own process, so the lines after it see the state from
// before that call.
constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
// Words of the title's own device block: the layer keeps the bound index header and the base
// vertex here, and the cases read them back to see that the title would find what it expects.
constexpr uint32_t INDEX_HEADER = L.device + 0x38C, BASE_VERTEX = L.device + 0x1C;
constexpr uint32_t E_SET_INDICES = 26, E_SET_STREAM = 79, E_ADDREF = 97, E_RELEASE = 98, E_CREATE_IB = 119,
                   E_CREATE_VB = 120;
constexpr uint32_t HEADERS = D3D8_SCRATCH + 0x400;  // title-built headers
constexpr uint32_t OUT = D3D8_SCRATCH + 0x800;
constexpr uint32_t OOM = 0x8007000Eu;

// Four bits hold the count, so 15 is the largest it can show; the title's references share the
// same word and must be masked off when read.
uint32_t bindings_of(uint32_t header) { return ld(header) >> 19 & 15; }

// Block formats count whole 4x4 blocks with a minimum of one: format 12 at 256x256 is 64 * 64
// blocks of 8 bytes, 32768, and its levels 6, 7 and 8 all stay at 8. Formats with padded rows
// round the row up to 64 bytes before multiplying: format 17 at 40x1 has 80 bytes and takes 128,
// format 18 at 10x3 has 40 and takes 3 * 64 = 192. Dimensions halve down to 1 and no further, so
// format 7 at 4x1, level 3, is one 4-byte texel.
TEST(D3d8Resources, LevelSizes) {
  struct level_case {
    uint32_t format, width, height, level, bytes;
  } cases[] = {
      {12, 256, 256, 0, 32768},   {12, 256, 256, 1, 8192}, {12, 256, 256, 2, 2048}, {12, 256, 256, 3, 512},
      {12, 256, 256, 4, 128},     {12, 256, 256, 5, 32},   {12, 256, 256, 6, 8},    {12, 256, 256, 7, 8},
      {12, 256, 256, 8, 8},       {15, 1, 1, 0, 16},       {14, 8, 4, 0, 32},       {17, 40, 1, 0, 128},
      {5, 32, 1, 0, 64},          {5, 16, 1, 0, 32},       {0, 16, 16, 0, 256},     {0, 16, 16, 4, 1},
      {6, 64, 32, 1, 2048},       {18, 10, 3, 0, 192},     {36, 33, 2, 0, 256},     {40, 4, 4, 0, 32},
      {46, 640, 480, 0, 1228800}, {30, 1, 1, 0, 64},       {7, 4, 1, 3, 4},
  };
  for (const level_case& c : cases) {
    // The other fields stay zero, so the size has to come from the format, the dimensions and the
    // level alone.
    pilot_d3d_texture_record r = {};
    r.format = c.format, r.width = c.width, r.height = c.height;
    EXPECT_EQ(pilot_d3d_texture_level_bytes(&r, c.level), c.bytes)
        << "format " << c.format << " " << c.width << "x" << c.height << " level " << c.level;
  }
}

// Leaves the process without a device or a region after a case, whatever the case left bound, held
// or already released.
class D3d8Buffers : public D3d8RegionTest {
 protected:
  // The order matters: bindings go first, while their records still exist, then the tables, then
  // the device. Closing with records in place would stop on a created vertex buffer the title
  // still holds, or on a header whose references the title zeroed itself.
  void TearDown() override {
    if (!pilot_d3d_device_created()) return;
    // Unbind what a case left bound, forget the records it kept, and close.
    for (uint32_t s = 0; s < 16; ++s)
      if (ld(L.streams + 12 * s + 8)) d3d8_call(E_SET_STREAM, {s, 0, 0});
    if (ld(INDEX_HEADER)) d3d8_call(E_SET_INDICES, {0, 0});
    // Drops the records without asking who still holds a reference, which lets a case end with
    // buffers outstanding.
    pilot_d3d_resource_tables_reset();
    st(L.device + 0x43C, 1);
    d3d8_call(10, {});
    // The call returns 0 when no allocation is left at the address, so a region the case gave back
    // itself is not released twice.
    if (pilot_vm_contiguous_set_registered(region, 0)) pilot_vm_contiguous_release(region);
  }
  // A vertex header the title built over its contiguous memory at `offset`.
  uint32_t title_vertex_header(uint32_t at, uint32_t offset, uint32_t references = 1) {
    // The low 16 bits are the title's references; 0x1000000 alone above them marks a vertex
    // buffer, with no bindings yet.
    st(at, 0x1000000 | references);
    // The data word holds the address without its upper bits, 26 bits in all; the layer adds
    // 0x80000000 again when it looks for the storage.
    st(at + 4, (region + offset) & 0x3FFFFFF);
    st(at + 8, 0);
    return at;
  }
};

TEST_F(D3d8Buffers, TextureHeaderWriterGoldenWords) {
  const uint32_t parent_slot = pilot_d3d_texture_record_slot();
  pilot_d3d_texture_record* p = pilot_d3d_texture_record_at(parent_slot);
  *p = {};
  // A record's parent is stored as slot + 1, so the zero left here means that this texture has
  // none.
  p->header = HEADERS, p->data = region, p->width = 256, p->height = 128, p->levels = 3, p->format = 6,
  p->references = 2;
  pilot_d3d_write_texture_header(p);
  EXPECT_EQ(ld(HEADERS), 0x1040002u);
  EXPECT_EQ(ld(HEADERS + 4), region);
  EXPECT_EQ(ld(HEADERS + 8), 0u);
  // Power-of-two sizes go into the format word as logarithms: 256 is 8 at bit 20 and 128 is 7 at
  // bit 24. The size word that follows then stays 0.
  EXPECT_EQ(ld(HEADERS + 12), 3u << 16 | 6u << 8 | 0x29 | 8u << 20 | 7u << 24);
  EXPECT_EQ(ld(HEADERS + 16), 0u);

  // A single level seen as a surface: it is not a power of two, so its dimensions move to the size
  // word, and its header gains one more word naming the parent's header.
  pilot_d3d_texture_record level = {};
  level.header = HEADERS + 0x40, level.data = region + 0x20000, level.width = 40, level.height = 30, level.levels = 1,
  level.format = 17, level.references = 1, level.parent = parent_slot + 1;
  pilot_d3d_write_texture_header(&level);
  EXPECT_EQ(ld(HEADERS + 0x40), 0x1050001u);
  EXPECT_EQ(ld(HEADERS + 0x40 + 12), 1u << 16 | 17u << 8 | 0x29);
  // Width, height and row units are stored less one: 40 by 30 gives 39 and 29, and 40 texels of 2
  // bytes are 80 bytes, rounded up to 128, which is two units and is stored as 1.
  EXPECT_EQ(ld(HEADERS + 0x40 + 16), 39u | 29u << 12 | 1u << 24);  // 80-byte rows: two 64-byte units
  EXPECT_EQ(ld(HEADERS + 0x40 + 20), HEADERS);

  // The header would run past the end of the address space, so the writer has to check the range
  // before it stores a word.
  level.header = 0xFFFFFFF0;
  PLOV_EXPECT_STOP(pilot_d3d_write_texture_header(&level), "invalid graphics guest range", 0xFFFFFFF0);
}

TEST_F(D3d8Buffers, TablesGrowByDoublingAndKeepIndices) {
  for (uint32_t i = 0; i < 512; ++i) {
    const uint32_t slot = pilot_d3d_texture_record_slot();
    ASSERT_EQ(slot, i);
    // A slot counts as free while its header is 0. Without this store the next request would hand
    // out the same slot again.
    pilot_d3d_texture_record_at(slot)->header = 0x1000 + 32 * i;
  }
  EXPECT_EQ(pilot_d3d_texture_record_count(), 512u);
  // All 512 records are taken, so this request doubles the table. The old records must keep their
  // indices, because parents and lookups refer to them by slot.
  EXPECT_EQ(pilot_d3d_texture_record_slot(), 512u);
  EXPECT_EQ(pilot_d3d_texture_record_count(), 1024u);
  EXPECT_EQ(pilot_d3d_texture_record_at(511)->header, 0x1000u + 32 * 511);
  // The owner lookup returns the slot whose record carries the header, here one set before the
  // table grew.
  EXPECT_EQ(pilot_d3d_texture_owner(0x1000 + 32 * 300), 300u);
  // A freed record is the next slot handed out.
  pilot_d3d_texture_record_at(7)->header = 0;
  // Slot 512 is free as well, since its header was never set, so this also shows that the lowest
  // free slot wins.
  EXPECT_EQ(pilot_d3d_texture_record_slot(), 7u);
  // The vertex and index tables are separate from the texture table: their first request allocates
  // 256 records and starts at slot 0.
  EXPECT_EQ(pilot_d3d_vertex_record_slot(), 0u);
  EXPECT_EQ(pilot_d3d_vertex_record_count(), 256u);
  EXPECT_EQ(pilot_d3d_index_record_slot(), 0u);
  EXPECT_EQ(pilot_d3d_index_record_count(), 256u);
  // A header no record carries is taken over, here refused as no layout the
  // layer takes.
  st(HEADERS, 0);
  PLOV_EXPECT_STOP(pilot_d3d_texture_owner(HEADERS), "unqualified caller-owned CPU texture layout", HEADERS);
  PLOV_EXPECT_STOP(pilot_d3d_texture_owner(0xFFFFFFF0), "invalid graphics guest range", 0xFFFFFFF0);
}

// The lookup cache is a hint that can be out of date, so a hit must be checked against the
// record's header and a miss must scan the table. The run with the cache off happens in a child
// process, which keeps the environment setting away from the other cases.
TEST_F(D3d8Buffers, StaleLookupSlotsFallBackToTheScan) {
  // Headers 0x1000 and 0x101000 share a lookup slot.
  const uint32_t a = 0x1000, b = 0x101000;
  // The request is made for its side effect: it allocates the table, so that records 0 to 2 can be
  // written directly.
  pilot_d3d_vertex_record_slot();
  pilot_d3d_vertex_record_at(0)->header = a;
  pilot_d3d_vertex_record_at(1)->header = b;
  EXPECT_EQ(pilot_d3d_vertex_record_find(a), 0);
  // Finding b takes over the lookup slot it shares with a, yet both must go on resolving to their
  // own records.
  EXPECT_EQ(pilot_d3d_vertex_record_find(b), 1);
  pilot_d3d_vertex_record_at(0)->header = 0;  // retired
  // Record 0 no longer carries the header, so an index remembered for it must not be returned.
  EXPECT_EQ(pilot_d3d_vertex_record_find(a), -1);
  pilot_d3d_vertex_record_at(2)->header = a;  // owned again elsewhere
  EXPECT_EQ(pilot_d3d_vertex_record_find(a), 2);
  // Free records have header 0, so a plain scan for 0 would match the first of them; the lookup
  // must report nothing instead.
  EXPECT_EQ(pilot_d3d_vertex_record_find(0), -1);
  // The same answers with the cache switched off.
  EXPECT_EXIT(
      {
        setenv("PLOV_PILOT_VERTEX_LOOKUP_CACHE", "0", 1);
        pilot_d3d_resource_tables_reset();
        pilot_d3d_vertex_record_slot();
        pilot_d3d_vertex_record_at(0)->header = a;
        pilot_d3d_vertex_record_at(1)->header = b;
        const bool ok = pilot_d3d_vertex_record_find(a) == 0 && pilot_d3d_vertex_record_find(b) == 1;
        pilot_d3d_vertex_record_at(0)->header = 0;
        std::exit(ok && pilot_d3d_vertex_record_find(a) == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A borrow ties a range of title storage to the layer, and the allocation below it cannot be
// released until the borrow ends. The range must lie inside one allocation: the region is 0x100000
// bytes, so 0x1000 bytes from 0xFF800 would pass its end by 0x800.
TEST_F(D3d8Buffers, BackingBorrowsHoldTheRegionAndRefuseStraddlingStorage) {
  pilot_d3d_texture_backing_borrow(region + 0x1000, 0x1000);
  PLOV_EXPECT_STOP(pilot_vm_contiguous_release(region), "contiguous allocation still owns registered resources",
                   region);
  PLOV_EXPECT_STOP(pilot_d3d_texture_backing_borrow(region + 0xFF800, 0x1000),
                   "resource registration requires owned physical backing", region + 0xFF800);
  pilot_d3d_texture_backing_release(region + 0x1000, 0x1000);
  // The first release ended the borrow, so a second one has nothing to match and stops instead of
  // unbalancing the count.
  PLOV_EXPECT_STOP(pilot_d3d_texture_backing_release(region + 0x1000, 0x1000), "lost borrowed texture backing",
                   region + 0x1000);
  pilot_vm_contiguous_release(region);
  EXPECT_EQ(pilot_vm_contiguous_set_registered(region, 0), 0);  // no allocation left there
}

// A vertex header has no length, so the layer takes everything up to the end of the allocation:
// 0x100000 - 0x40000 = 0xC0000 bytes.
TEST_F(D3d8Buffers, TitleBuiltVertexHeaderBorrowsToTheEndOfItsRegion) {
  const uint32_t h = title_vertex_header(HEADERS, 0x40000);
  d3d8_call(E_SET_STREAM, {3, h, 32});
  const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(uint32_t(pilot_d3d_vertex_record_find(h)));
  EXPECT_EQ(r->cpu, region + 0x40000);
  EXPECT_EQ(r->bytes, 0xC0000u);
  EXPECT_EQ(r->storage_borrowed, 1u);
  EXPECT_EQ(r->header_borrowed, 1u);
  EXPECT_EQ(r->references, 1u);
  EXPECT_EQ(g_fake.calls.back().name, "bind_stream");
  EXPECT_EQ(g_fake.calls.back().a, 3u);
  EXPECT_EQ(g_fake.calls.back().b, r->native);
  EXPECT_EQ(g_fake.calls.back().c, 32u);
  // A stream entry is 12 bytes, so stream 3 begins at byte 36, with the stride in its first word
  // and the bound header in its third.
  EXPECT_EQ(ld(L.streams + 36), 32u);
  EXPECT_EQ(ld(L.streams + 36 + 8), h);
  EXPECT_EQ(bindings_of(h), 1u);
  PLOV_EXPECT_STOP(pilot_vm_contiguous_release(region), "contiguous allocation still owns registered resources",
                   region);
  // Binding it again keeps one binding and stamps the push mark.
  st(L.push_mark, 0x1234);
  // Binding the buffer already on the stream must not count twice, or one unbind would leave a
  // binding behind and the record could not retire.
  d3d8_call(E_SET_STREAM, {3, h, 32});
  EXPECT_EQ(bindings_of(h), 1u);
  EXPECT_EQ(ld(h + 8), 0x1234u);
  // The title may not move the storage while the layer owns it.
  st(h + 4, ld(h + 4) + 0x1000);
  // The header is compared with its record on the way in, so the moved address is noticed even
  // though stream 4 has never held this buffer.
  PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {4, h, 32}), "borrowed vertex storage changed while owned", h);
  // The old address goes back first, so that the unbind below works on a header that matches its
  // record.
  st(h + 4, ld(h + 4) - 0x1000);
  d3d8_call(E_SET_STREAM, {3, 0, 0});
  EXPECT_EQ(bindings_of(h), 0u);
  EXPECT_EQ(ld(L.streams + 36 + 8), 0u);
  EXPECT_GE(pilot_d3d_vertex_record_find(h), 0);  // the header still holds a reference
}

// The four headers fail for different reasons: an extra type bit, a missing 0x1000000, no
// references, and a data word above the 26-bit range. The stops report the header's address.
TEST_F(D3d8Buffers, RefusedVertexHeadersAndStreams) {
  struct header_case {
    uint32_t common, data;
  } bad[] = {{0x1010001, 0x1000}, {0x0000001, 0x1000}, {0x1000000, 0x1000}, {0x1000001, 0x4000000}};
  for (const header_case& c : bad) {
    st(HEADERS, c.common);
    st(HEADERS + 4, c.data);
    PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {0, HEADERS, 16}), "unqualified caller-owned vertex header", HEADERS);
  }
  // Storage outside every contiguous allocation.
  title_vertex_header(HEADERS, 0);
  // The data word is in range and the header is well formed, but no allocation lies there; the
  // stop reports the full address, 0x83000000.
  st(HEADERS + 4, 0x3000000);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {0, HEADERS, 16}), "resource registration requires owned physical backing",
                   0x83000000u);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {0, 0x0FFFFFF0, 16}), "invalid graphics guest range", 0x0FFFFFF0);
  const uint32_t h = title_vertex_header(HEADERS, 0);
  // Stream 15 and stride 2048 are the last accepted values; one more of either stops, and the stop
  // reports the stream number, not the stride.
  d3d8_call(E_SET_STREAM, {15, h, 2048});
  EXPECT_EQ(ld(L.streams + 12 * 15), 2048u);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {16, h, 16}), "unqualified vertex stream/stride", 16);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {0, h, 2049}), "unqualified vertex stream/stride", 0);
}

// The count has four bits, and a sixteenth binding would carry from bit 22 into bit 23 and read
// back as 0, so the layer stops first.
TEST_F(D3d8Buffers, TheSixteenthBindingOfOneBufferStops) {
  const uint32_t h = title_vertex_header(HEADERS, 0);
  for (uint32_t s = 0; s < 15; ++s) d3d8_call(E_SET_STREAM, {s, h, 16});
  EXPECT_EQ(bindings_of(h), 15u);
  // A second header on stream 15, then h there as well: the sixteenth binding.
  const uint32_t other = title_vertex_header(HEADERS + 0x40, 0x1000);
  // Stream 15 is occupied before h goes there, so the limit is tested on the path that replaces a
  // buffer.
  d3d8_call(E_SET_STREAM, {15, other, 16});
  PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {15, h, 16}), "invalid vertex binding ownership", h);
}

// With deferral off, a bind uploads the whole borrowed range just before it binds: from 0xF0000 to
// the end of the region is 0x10000 bytes. The setting is made in a child process, so the bind
// after it still runs with deferral on and uploads nothing.
TEST_F(D3d8Buffers, UploadAtEveryStreamSourceWhenDeferralIsOff) {
  const uint32_t h = title_vertex_header(HEADERS, 0xF0000);
  EXPECT_EXIT(
      {
        setenv("PLOV_PILOT_DEFER_STREAM_UPLOAD", "0", 1);
        g_fake.calls.clear();
        d3d8_call(E_SET_STREAM, {0, h, 16});
        d3d8_call(E_SET_STREAM, {1, h, 16});
        size_t uploads = 0;
        size_t order_ok = 1;
        for (size_t i = 0; i < g_fake.calls.size(); ++i)
          if (g_fake.calls[i].name == "upload_vb") {
            ++uploads;
            // Once an upload has the wrong size or is not directly followed by its bind, the flag
            // stays 0; the index test comes first, so the look ahead stays inside the list.
            order_ok &= g_fake.calls[i].b == 0x10000 && i + 1 < g_fake.calls.size() &&
                        g_fake.calls[i + 1].name == "bind_stream";
          }
        std::exit(uploads == 2 && order_ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  d3d8_call(E_SET_STREAM, {0, h, 16});
  EXPECT_EQ(g_fake.count("upload_vb"), 0u);
}

TEST_F(D3d8Buffers, CreatedVertexBufferLivesUntilItsLastRelease) {
  g_fake.calls.clear();
  EXPECT_EQ(d3d8_call(E_CREATE_VB, {0x1800, 0, 0, 0, OUT}), 0u);
  const uint32_t h = ld(OUT);
  EXPECT_EQ(ld(h), 0x1000001u);
  // Copied by value, because the record is cleared on the last unbind and its storage address is
  // still needed after that.
  const pilot_d3d_vertex_record r = *pilot_d3d_vertex_record_at(uint32_t(pilot_d3d_vertex_record_find(h)));
  EXPECT_EQ(ld(h + 4), r.cpu & 0x0FFFFFFF);
  EXPECT_EQ(r.bytes, 0x1800u);
  EXPECT_EQ(r.storage_borrowed, 0u);
  // Storage comes in whole 4096-byte pages, so 0x1800 bytes occupy 0x2000, while the record keeps
  // the length that was asked for.
  EXPECT_EQ(MmQueryAllocationSize(r.cpu), 0x2000u);
  ASSERT_EQ(g_fake.count("create_vb"), 1u);

  EXPECT_EQ(d3d8_call(E_ADDREF, {h}), 2u);
  d3d8_call(E_SET_STREAM, {0, h, 16});
  // Release returns the title's references alone: created and AddRef'd makes 2, and the binding
  // does not show in the 1 and 0 returned here.
  EXPECT_EQ(d3d8_call(E_RELEASE, {h}), 1u);
  EXPECT_EQ(d3d8_call(E_RELEASE, {h}), 0u);
  EXPECT_GE(pilot_d3d_vertex_record_find(h), 0);  // still bound
  EXPECT_EQ(g_fake.count("destroy_vb"), 0u);
  // The binding was the last thing holding the buffer, so this unbind destroys the native buffer
  // and frees both the storage and the header's pool block.
  d3d8_call(E_SET_STREAM, {0, 0, 0});
  EXPECT_EQ(pilot_d3d_vertex_record_find(h), -1);
  EXPECT_EQ(g_fake.count("destroy_vb"), 1u);
  EXPECT_EQ(pilot_vm_contiguous_set_registered(r.cpu, 0), 0);  // storage released
  PLOV_EXPECT_STOP(ExQueryPoolBlockSize(h), "unowned pool block", h);
}

TEST_F(D3d8Buffers, VertexBufferCreationRefusals) {
  const uint64_t committed = pilot_contiguous_committed_bytes();
  st(OUT, 0xAAAA);
  // One byte above 0x4000000 is an ordinary failure the title can handle, and the output word must
  // stay untouched.
  EXPECT_EQ(d3d8_call(E_CREATE_VB, {0x4000001, 0, 0, 0, OUT}), OOM);
  EXPECT_EQ(ld(OUT), 0xAAAAu);
  // Native out-of-memory is passed on to the title, and the storage allocated before it must be
  // given back; other native failures stop instead.
  g_fake.create_vb_status = int32_t(OOM);
  EXPECT_EQ(d3d8_call(E_CREATE_VB, {0x1000, 0, 0, 0, OUT}), OOM);
  EXPECT_EQ(pilot_contiguous_committed_bytes(), committed);  // storage given back
  PLOV_EXPECT_STOP(d3d8_call(E_CREATE_VB, {0, 0, 0, 0, OUT}), "unqualified zero-length vertex buffer", 0);
  g_fake.create_vb_status = PILOT_GFX_E_INVALIDARG;
  PLOV_EXPECT_STOP(d3d8_call(E_CREATE_VB, {0x1000, 0, 0, 0, OUT}), "native vertex allocation failed",
                   uint32_t(PILOT_GFX_E_INVALIDARG));
  // The native failure is still armed, yet the stop names the output pointer: it is checked before
  // the native buffer is asked for.
  PLOV_EXPECT_STOP(d3d8_call(E_CREATE_VB, {0x1000, 0, 0, 0, 0x0FFFFFF0}), "invalid graphics guest range", 0x0FFFFFF0);
}

// Index data must start directly behind the 12-byte header. The refused headers lack a type bit,
// hold no reference, lack the other type bit, or put the data at 16.
TEST_F(D3d8Buffers, TitleBuiltIndexHeaders) {
  struct header_case {
    uint32_t common, data_offset;
  } bad[] = {{0x1000001, 12}, {0x1010000, 12}, {0x0010001, 12}, {0x1010001, 16}};
  for (const header_case& c : bad) {
    st(HEADERS, c.common);
    st(HEADERS + 4, HEADERS + c.data_offset);
    PLOV_EXPECT_STOP(d3d8_call(E_SET_INDICES, {HEADERS, 0}), "unqualified caller-owned index header", HEADERS);
  }
  st(HEADERS, 0x1010002);
  st(HEADERS + 4, HEADERS + 12);
  d3d8_call(E_SET_INDICES, {HEADERS, 5});
  EXPECT_EQ(ld(INDEX_HEADER), HEADERS);
  EXPECT_EQ(ld(L.index_data), HEADERS + 12);
  EXPECT_EQ(ld(BASE_VERTEX), 5u);
  EXPECT_EQ(bindings_of(HEADERS), 1u);
  // Rebinding the same buffer leaves the count alone but must still store the new base vertex.
  d3d8_call(E_SET_INDICES, {HEADERS, 6});  // the same buffer again: one binding
  EXPECT_EQ(bindings_of(HEADERS), 1u);
  EXPECT_EQ(ld(BASE_VERTEX), 6u);
  st(HEADERS + 4, HEADERS + 16);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_INDICES, {HEADERS, 0}), "borrowed index storage changed while owned", HEADERS);
  st(HEADERS + 4, HEADERS + 12);
  // The layer compares the device's cached index header with the one it bound itself; a foreign
  // value would make it drop the binding of the wrong buffer, so it stops and reports that value.
  st(INDEX_HEADER, 0x4444);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_INDICES, {0, 0}), "index cache changed outside its binding owner", 0x4444);
  st(INDEX_HEADER, HEADERS);
  d3d8_call(E_SET_INDICES, {0, 0});
  EXPECT_EQ(ld(L.index_data), 0u);
  EXPECT_EQ(bindings_of(HEADERS), 0u);
}

TEST_F(D3d8Buffers, CreatedIndexBufferRetiresWhenReleasedAndUnbound) {
  EXPECT_EQ(d3d8_call(E_CREATE_IB, {200, 0, 0, 0, OUT}), 0u);
  const uint32_t h = ld(OUT);
  EXPECT_EQ(ld(h), 0x01010001u);
  EXPECT_EQ(ld(h + 4), h + 12);
  // Header and data share one pool block, hence 12 + 200 = 212 bytes at least.
  EXPECT_GE(ExQueryPoolBlockSize(h), 212u);
  d3d8_call(E_SET_INDICES, {h, 0});
  EXPECT_EQ(d3d8_call(E_RELEASE, {h}), 0u);
  EXPECT_EQ(ExQueryPoolBlockSize(h) >= 212u, true);  // bound: kept
  d3d8_call(E_SET_INDICES, {0, 0});
  // With no reference left, the unbind frees the block, so asking for its size now stops.
  PLOV_EXPECT_STOP(ExQueryPoolBlockSize(h), "unowned pool block", h);
  // The limit applies to header and data together: 0x3FFFFF5 + 12 = 0x4000001, one byte above
  // 0x4000000.
  EXPECT_EQ(d3d8_call(E_CREATE_IB, {0x3FFFFF5, 0, 0, 0, OUT}), OOM);
  // A bound buffer at no references may be taken again; Release at none stops.
  EXPECT_EQ(d3d8_call(E_CREATE_IB, {16, 0, 0, 0, OUT}), 0u);
  const uint32_t g = ld(OUT);
  d3d8_call(E_SET_INDICES, {g, 0});
  EXPECT_EQ(d3d8_call(E_RELEASE, {g}), 0u);
  EXPECT_EQ(d3d8_call(E_ADDREF, {g}), 1u);
  EXPECT_EQ(d3d8_call(E_RELEASE, {g}), 0u);
  // The word itself is not 0, because the binding is still counted in its upper half.
  EXPECT_EQ(ld(g) & 0xFFFF, 0u);
  PLOV_EXPECT_STOP(d3d8_call(E_RELEASE, {g}), "invalid index reference lifetime", g);
}

// Closing the device unbinds streams and indices first and then judges what is still held: index
// buffers and title-built headers end with the device, while a created vertex buffer with a
// reference refuses the close.
TEST_F(D3d8Buffers, LastDeviceReleaseUnbindsAndRefusesOutstandingBuffers) {
  EXPECT_EQ(d3d8_call(E_CREATE_IB, {64, 0, 0, 0, OUT}), 0u);
  const uint32_t ib = ld(OUT);
  d3d8_call(E_SET_INDICES, {ib, 0});
  // A created index buffer the title still holds closes with the device.
  EXPECT_EQ(d3d8_call(10, {}), 0u);
  EXPECT_FALSE(pilot_d3d_device_created());
  EXPECT_EQ(pilot_d3d_index_record_count(), 0u);
  ASSERT_EQ(d3d8_create_device(), 0u);
  // Headers the title built and still holds close with the device: their
  // records, the native buffer and the region borrow end there.
  const uint32_t h = title_vertex_header(HEADERS, 0);
  d3d8_call(E_SET_STREAM, {2, h, 16});
  st(HEADERS + 0x40, 0x1010001);
  st(HEADERS + 0x44, HEADERS + 0x4C);
  d3d8_call(E_SET_INDICES, {HEADERS + 0x40, 0});
  g_fake.calls.clear();
  EXPECT_EQ(d3d8_call(10, {}), 0u);
  EXPECT_FALSE(pilot_d3d_device_created());
  EXPECT_EQ(g_fake.count("destroy_vb"), 1u);
  // The layer takes back its own binding count but leaves the title's reference, since the
  // header's memory belongs to the title.
  EXPECT_EQ(ld(h) & 0xFFFF, 1u);
  EXPECT_EQ(bindings_of(h), 0u);
  pilot_vm_contiguous_release(region);  // no borrow left on it
  EXPECT_EQ(pilot_vm_contiguous_set_registered(region, 0), 0);
  // The case released the region itself, so a new one is allocated under the same variable for the
  // rest of the case and for TearDown.
  region = pilot_vm_contiguous_allocate(0x100000, 0x1000000, 0x10FFFFF, 4096, 4);
  // A vertex buffer the layer created and the title still holds stops the close.
  ASSERT_EQ(d3d8_create_device(), 0u);
  EXPECT_EQ(d3d8_call(E_CREATE_VB, {0x1000, 0, 0, 0, OUT}), 0u);
  PLOV_EXPECT_STOP(d3d8_call(10, {}), "device close with outstanding vertex ownership", 0);
}

TEST_F(D3d8Buffers, DeviceCloseRefusesATitleBuiltHeaderFreedBehindTheLayer) {
  const uint32_t h = title_vertex_header(HEADERS, 0);
  d3d8_call(E_SET_STREAM, {0, h, 16});
  // The unbind leaves the record alive through the title's one reference, which is what the next
  // line takes away without a call to the layer.
  d3d8_call(E_SET_STREAM, {0, 0, 0});
  st(h, ld(h) & ~0xFFFFu);  // the title's own allocator dropped its last reference
  PLOV_EXPECT_STOP(d3d8_call(10, {}), "original allocator resource destruction is unqualified", h);
}

// The layer's own last Release of a header that outlives its record (built
// by the title) retires the record; a header the title took to 0 itself is
// still refused when its last binding goes.
TEST_F(D3d8Buffers, LastReleaseOfATitleBuiltHeaderRetiresItsRecord) {
  const uint32_t h = title_vertex_header(HEADERS, 0x2000, 2);
  d3d8_call(E_SET_STREAM, {1, h, 16});
  d3d8_call(E_SET_STREAM, {1, 0, 0});
  EXPECT_EQ(d3d8_call(E_RELEASE, {h}), 1u);
  g_fake.calls.clear();
  EXPECT_EQ(d3d8_call(E_RELEASE, {h}), 0u);
  // The title's memory keeps its header, now with no references and no bindings; the layer drops
  // its own record and native buffer but does not free the header.
  EXPECT_EQ(ld(h), 0x1000000u);
  EXPECT_EQ(pilot_d3d_vertex_record_find(h), -1);
  EXPECT_EQ(g_fake.count("destroy_vb"), 1u);

  const uint32_t ib = HEADERS + 0x40;
  st(ib, 0x1010001);
  st(ib + 4, ib + 12);
  d3d8_call(E_SET_INDICES, {ib, 0});
  d3d8_call(E_SET_INDICES, {0, 0});
  EXPECT_EQ(d3d8_call(E_RELEASE, {ib}), 0u);
  EXPECT_EQ(ld(ib), 0x1010000u);
  // Checks the index table record by record, so a leftover in any slot would show.
  for (uint32_t i = 0; i < pilot_d3d_index_record_count(); ++i) EXPECT_NE(pilot_d3d_index_record_at(i)->header, ib);

  // The borrow on the region ended with the record.
  pilot_vm_contiguous_release(region);
  EXPECT_EQ(pilot_vm_contiguous_set_registered(region, 0), 0);
  region = pilot_vm_contiguous_allocate(0x100000, 0x1000000, 0x10FFFFF, 4096, 4);

  const uint32_t g = title_vertex_header(HEADERS + 0x80, 0x3000);
  d3d8_call(E_SET_STREAM, {2, g, 16});
  // Clears the references but keeps the binding bits, so the record is still held by stream 2
  // until the unbind finds the zero.
  st(g, ld(g) & ~0xFFFFu);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_STREAM, {2, 0, 0}), "original allocator resource destruction is unqualified", g);
  // Stream 2 is still bound in this process, and TearDown would run into the same stop if the
  // reference were not put back.
  st(g, ld(g) | 1);
}

}  // namespace
