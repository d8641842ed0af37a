// Shader objects through the call frame against the recording fake: vertex
// declarations, the program and constants SetVertexShader hands on, the
// declaration-only objects the title builds, the built-in flexible-vertex-
// format object, and pixel shaders with their packed constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/d3d8/texture_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

// Writes declarations, programs and constants into guest memory, passes them through the create
// and set entries, and compares the guest object, the title's device block and render-state cache,
// and the calls the fake recorded. A vertex handle with bit 0 set is an object's address plus one;
// an even one is a vertex format code, which fills one built-in object. Created objects and those
// the title built share a layout of a 20-byte head followed by sixteen 16-byte inputs, so the same
// offsets serve both.
void put(uint32_t a, const std::vector<uint32_t>& words) {
  std::memcpy(pilot_guest_ptr(a), words.data(), 4 * words.size());
}

constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
// The constant cache holds 16 bytes a register and ends where the program cache begins: 0x1798 -
// 0xB98 = 0xC00 bytes, which is 192 registers.
constexpr uint32_t DEV_FLAGS = L.device + 0x8, DEV_PIXEL = L.device + 0x370, DEV_VERTEX = L.device + 0x380,
                   DEV_CONSTANTS = L.device + 0xB98, DEV_PROGRAM = L.device + 0x1798,
                   DEV_PIXEL_CONSTANTS = L.device + 0x3EC;
constexpr uint32_t E_CREATE_VS = 78, E_SET_VS = 84, E_CREATE_PS = 127, E_SET_PS = 129, E_PS_CONSTANT = 130;
// Free title data pages below the device block.
constexpr uint32_t FUNCTION = 0x00191000, DECLARATION = 0x00194000, OBJECT = 0x00196000, DATA = 0x00197000;
constexpr uint32_t OUT = D3D8_SCRATCH + 0x800;

// Declaration tokens.
constexpr uint32_t END = 0xFFFFFFFFu;
constexpr uint32_t stream(uint32_t s) { return 0x20000000u | s; }
constexpr uint32_t reg(uint32_t r, uint32_t type) { return 0x40000000u | type << 16 | r; }
constexpr uint32_t skip_dwords(uint32_t n) { return 0x50000000u | n << 16; }
constexpr uint32_t skip_bytes(uint32_t n) { return 0x58000000u | n << 16; }
// The token announces `count` registers from `address` on, and four value words for each of them
// follow it in the stream.
constexpr uint32_t constants(uint32_t address, uint32_t count) { return 0x80000000u | count << 25 | address; }

class D3d8Shaders : public D3d8DeviceTest {
 protected:
  void SetUp() override {
    D3d8DeviceTest::SetUp();
    // A fatal failure in the base class returns from its own SetUp alone, so it has to be checked
    // here before guest memory is written.
    if (HasFatalFailure()) return;
    program(4);
  }
  // A program of `length` instructions whose words count up from 1.
  void program(uint32_t length) {
    // The first word has the instruction count in its upper half; the instructions follow, four
    // words each. Words that count up make a shifted or short copy visible.
    st(FUNCTION, length << 16 | 0x2078);
    for (uint32_t i = 0; i < 4 * length; ++i) st(FUNCTION + 4 + 4 * i, i + 1);
  }
  // CreateVertexShader over a declaration; the handle.
  uint32_t create(const std::vector<uint32_t>& tokens) {
    put(DECLARATION, tokens);
    EXPECT_EQ(d3d8_call(E_CREATE_VS, {DECLARATION, FUNCTION, OUT, 0}), 0u);
    return ld(OUT);
  }
  // Input r of the guest object behind a handle: {stream, offset, type}.
  std::vector<uint32_t> input(uint32_t handle, uint32_t r) {
    // Clears the handle bit to get the object's address, then steps over the head and r inputs.
    const uint32_t at = (handle & ~1u) + 20 + 16 * r;
    return {ld(at), ld(at + 4), ld(at + 8)};
  }
};

// Offsets run within a stream, advanced by element sizes and skips with no alignment: one float
// and a 3-byte skip put the next element at 7. Constant values are stepped over as data, so the
// last case places its input at 0 after three registers of four words. Refusals cover blocks past
// register 191, duplicate or high registers, and streams of tokens that do not end in time.
TEST_F(D3d8Shaders, DeclarationTokensPlaceTheInputs) {
  struct placed {
    uint32_t reg, stream, offset, type;
  };
  struct declaration_case {
    std::vector<uint32_t> tokens;
    std::vector<placed> inputs;
  } cases[] = {
      // Three floats, a skip of two dwords, a packed colour at 20: the next
      // element lands at 24.
      {{stream(1), reg(0, 0x32), skip_dwords(2), reg(3, 0x40), reg(4, 0x12), END},
       {{0, 1, 0, 0x32}, {3, 1, 20, 0x40}, {4, 1, 24, 0x12}}},
      // A second stream starts its offsets again at 0.
      {{stream(0), reg(0, 0x32), stream(2), reg(1, 0x22), END}, {{0, 0, 0, 0x32}, {1, 2, 0, 0x22}}},
      {{reg(0, 0x12), skip_bytes(3), 0, reg(1, 0x42), END}, {{0, 0, 0, 0x12}, {1, 0, 7, 0x42}}},
      {{constants(189, 3), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, reg(2, 0x22), END}, {{2, 0, 0, 0x22}}},
  };
  for (const declaration_case& c : cases) {
    const uint32_t h = create(c.tokens);
    ASSERT_EQ(h & 1, 1u);
    EXPECT_EQ(ld(h - 1), 1u);
    EXPECT_EQ(ld(h - 1 + 4), 16u);
    EXPECT_EQ(ld(h - 1 + 8), 4u);
    // One bit for each register named by the case; the loop over all sixteen then checks that the
    // others carry type 2, which stands for no components.
    uint32_t declared = 0;
    for (const placed& p : c.inputs) {
      declared |= 1u << p.reg;
      EXPECT_EQ(input(h, p.reg), (std::vector<uint32_t>{p.stream, p.offset, p.type})) << "register " << p.reg;
      // The fake must have been given the same offset as the guest object, since the two are
      // filled separately.
      EXPECT_EQ(g_tex_fake.inputs[p.reg][2], p.offset);
    }
    for (uint32_t r = 0; r < 16; ++r)
      if (!(declared >> r & 1)) EXPECT_EQ(input(h, r)[2], 2u) << "undeclared register " << r;
  }

  // Each skip adds 60 bytes: 34 of them reach 2040, and the 35th makes 2100, past the limit of
  // 2048. The stop reports that offset and not the token.
  std::vector<uint32_t> far(40, skip_dwords(15));
  far.push_back(END);
  std::vector<uint32_t> endless(1024, 0);
  // 1,023 empty tokens and the end token make 1,024, the longest declaration accepted; the one
  // above has 1,024 without an end.
  std::vector<uint32_t> longest(1023, 0);
  longest.push_back(END);
  create(longest);
  // A constant block whose values would run past the 1,024th token.
  std::vector<uint32_t> overlong(1020, 0);
  // The block token is at index 1020, so its four values would take 1021 to 1024, one past the
  // last permitted index of 1023.
  overlong.push_back(constants(0, 1));
  overlong.insert(overlong.end(), 4, 0);
  overlong.push_back(END);
  struct refusal {
    std::vector<uint32_t> tokens;
    const char* message;
    uint32_t value;
  } refusals[] = {
      {{constants(190, 3), END}, "invalid declaration constant block", constants(190, 3)},
      {{constants(0, 0), END}, "invalid declaration constant block", constants(0, 0)},
      {{reg(3, 0x12), reg(3, 0x12), END}, "invalid vertex register declaration", reg(3, 0x12)},
      {{reg(16, 0x12), END}, "invalid vertex register declaration", reg(16, 0x12)},
      {{0x20000010u, END}, "unqualified tessellation stream declaration", 0x20000010u},
      {{0x50000001u, END}, "unqualified vertex skip declaration", 0x50000001u},
      {{0x60000000u, END}, "unqualified vertex declaration token", 0x60000000u},
      {far, "vertex declaration exceeds native stride limit", 35 * 60},
      {endless, "unterminated vertex declaration", DECLARATION},
      {overlong, "invalid declaration constant block", constants(0, 1)},
  };
  for (const refusal& c : refusals) PLOV_EXPECT_STOP(create(c.tokens), c.message, c.value);

  // 136 instructions are the limit, and the stop reports the whole first word of the program.
  program(137);
  PLOV_EXPECT_STOP(create({END}), "unqualified shader program type/length", 137u << 16 | 0x2078);
  program(136);
  create({END});
  EXPECT_EQ(g_fake.calls.back().a, 136u);
}

// SetVertexShader hands on the declared constants and copies the program the
// layer kept, however long the title's object now claims it is.
TEST_F(D3d8Shaders, SetVertexShaderCopiesAtMostTheKeptProgram) {
  const float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint32_t> tokens = {constants(189, 3)};
  for (float v : values) {
    uint32_t bits;
    // Copies the bit pattern; a conversion would turn 1.0f into the integer 1.
    std::memcpy(&bits, &v, 4);
    tokens.push_back(bits);
  }
  tokens.push_back(END);
  const uint32_t h = create(tokens);
  // The pattern fills the cache for all 136 instructions, so the first word not copied can be
  // recognised.
  std::memset(pilot_guest_ptr(DEV_PROGRAM), 0xAB, 136 * 16);
  // The object says 136 instructions where 4 were created. Trusting it would copy memory behind
  // the program into the title's cache.
  st(h - 1 + 8, 136);  // the title scribbles over its program length
  g_fake.calls.clear();
  d3d8_call(E_SET_VS, {h});
  EXPECT_EQ(g_fake.count("bind_program"), 1u);
  EXPECT_EQ(g_fake.count("constants"), 3u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(DEV_CONSTANTS + 189 * 16), values, sizeof values), 0);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(DEV_PROGRAM), pilot_guest_ptr(FUNCTION + 4), 4 * 16), 0);
  // The first word after the four kept instructions still has the fill pattern, so the copy ended
  // there.
  EXPECT_EQ(ld(DEV_PROGRAM + 4 * 16), 0xABABABABu);
  EXPECT_EQ(ld(DEV_VERTEX), h - 1);
  EXPECT_EQ(ld(DEV_VERTEX + 4), h);

  // With the title keeping no cache, neither is written.
  st(DEV_FLAGS, ld(DEV_FLAGS) | 0x10);
  // One instruction of fill is enough: a copy would have replaced the first word with 1.
  std::memset(pilot_guest_ptr(DEV_PROGRAM), 0xAB, 16);
  d3d8_call(E_SET_VS, {h});
  EXPECT_EQ(ld(DEV_PROGRAM), 0xABABABABu);
  // The handle is odd, so it is taken as an object at 0x00123458, and that address is checked
  // before anything is read through it.
  PLOV_EXPECT_STOP(d3d8_call(E_SET_VS, {0x00123459}), "invalid graphics guest range", 0x00123458);
}

// The layer adopts an object it did not create on the first bind and remembers its inputs; later
// binds must find the same contents. Flags must match the inputs, and the object must have no
// program of its own.
TEST_F(D3d8Shaders, TitleBuiltDeclarationsAreTakenOverWhileUnchanged) {
  const auto build = [](uint32_t flags, bool specular) {
    std::memset(pilot_guest_ptr(OBJECT), 0, 280);
    st(OBJECT, 1);
    st(OBJECT + 4, flags);
    st(OBJECT + 16, 0x2);  // two texture coordinates in register 9
    // Type 2 marks the sixteen inputs as unused first; zeroed memory alone would not say that.
    for (uint32_t r = 0; r < 16; ++r) st(OBJECT + 20 + 16 * r + 8, 2);
    const uint32_t declared[][3] = {{0, 0, 0x32}, {3, 12, 0x40}, {9, 16, 0x22}};
    for (const auto& d : declared) st(OBJECT + 20 + 16 * d[0] + 4, d[1]), st(OBJECT + 20 + 16 * d[0] + 8, d[2]);
    if (specular) st(OBJECT + 20 + 16 * 4 + 8, 0x40);
  };
  build(0x400, false);
  g_fake.calls.clear();
  d3d8_call(E_SET_VS, {OBJECT + 1});
  EXPECT_EQ(g_fake.count("create_fixed"), 1u);
  EXPECT_EQ(g_fake.count("bind_program"), 1u);
  d3d8_call(E_SET_VS, {OBJECT + 1});
  EXPECT_EQ(g_fake.count("create_fixed"), 1u);  // owned since
  // Moves input 0 from offset 0 to 4 behind the layer's back, which the comparison on the next
  // bind catches.
  st(OBJECT + 20 + 4, 4);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_VS, {OBJECT + 1}), "borrowed vertex declaration changed while bound", OBJECT + 1);

  // A new device starts without the adopted record, so the object can be rebuilt and judged
  // afresh.
  d3d8_close_device();
  ASSERT_EQ(d3d8_create_device(), 0u);
  // Bit 0x800 claims the input in register 4, which this build leaves out; bit 0x400 agrees with
  // register 3.
  build(0xC00, false);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_VS, {OBJECT + 1}), "original vertex declaration flags disagree with inputs",
                   OBJECT + 1);
  build(0xC00, true);
  // This word is the program length, which must be 0 in an object that is a declaration and
  // nothing more.
  st(OBJECT + 8, 3);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_VS, {OBJECT + 1}), "unqualified original declaration-only shader object",
                   OBJECT + 1);
  PLOV_EXPECT_STOP(d3d8_call(E_SET_VS, {OBJECT + 3}), "unowned or unqualified vertex shader binding", OBJECT + 3);
}

TEST_F(D3d8Shaders, FlexibleVertexFormatsFillTheBuiltInObject) {
  const uint32_t slots[][3] = {{0, 0x32, 0}, {3, 0x40, 12}, {9, 0x22, 16}, {10, 0x32, 24}};
  // The fake keeps three words for a register, type first and offset third, and hands them back as
  // the translation of the format code.
  for (const auto& s : slots) g_tex_fake.fvf_slots[3 * s[0]] = s[1], g_tex_fake.fvf_slots[3 * s[0] + 2] = s[2];
  // 0x242 is position, diffuse colour and two texture coordinate sets; bit 0 is clear, so it is
  // read as a format and not as an object.
  d3d8_call(E_SET_VS, {0x242});
  const uint32_t fvf = L.fvf_shader;
  EXPECT_EQ(ld(fvf + 20 + 8), 0x32u);
  EXPECT_EQ(ld(fvf + 20 + 16 * 3 + 4), 12u);
  EXPECT_EQ(ld(fvf + 20 + 16 * 3 + 8), 0x40u);
  EXPECT_EQ(ld(fvf + 20 + 16 * 9 + 4), 16u);
  EXPECT_EQ(ld(fvf + 20 + 16 * 4 + 8), 2u);
  EXPECT_EQ(ld(fvf + 4), 0x400u);
  // One byte for each coordinate set: two floats in register 9 and three in register 10 give 0x02
  // and 0x03.
  EXPECT_EQ(ld(fvf + 16), 0x0302u);
  EXPECT_EQ(ld(DEV_VERTEX), fvf);
  // The device keeps the title's own format code next to the object's address, so the title can
  // ask for it back.
  EXPECT_EQ(ld(DEV_VERTEX + 4), 0x242u);
  d3d8_call(E_SET_VS, {0x244});  // pre-transformed positions
  EXPECT_EQ(ld(fvf + 4), 0x402u);
}

// The last three definition words assign constant registers in 4-bit fields, one field a stage.
// Setting a constant must reach the cache words whose field names that register and leave the rest
// as the shader defined them.
TEST_F(D3d8Shaders, PixelShadersFillTheTitlesCombinerCache) {
  for (uint32_t i = 0; i < 60; ++i) st(DATA + 4 * i, 0x100 + i);
  st(DATA + 4 * 57, 0x00000300);  // stage 2 takes its constant 0 from register 3
  st(DATA + 4 * 58, 0x77777777);
  st(DATA + 4 * 59, 0x00000137);  // final constants 0 and 1 from registers 7 and 3
  ASSERT_EQ(d3d8_call(E_CREATE_PS, {DATA, OUT}), 0u);
  const uint32_t h = ld(OUT);
  EXPECT_EQ(ld(h + 8), h + 12);
  // Constants are spread by the bound shader's assignments, so without a shader there is nothing
  // to go by and the call stops.
  PLOV_EXPECT_STOP(d3d8_call(E_PS_CONSTANT, {0, DATA, 1}), "pixel constants require an owned shader", 0);
  d3d8_call(E_SET_PS, {h});
  EXPECT_EQ(g_tex_fake.pixel_definition[53], 0x100u + 53);
  EXPECT_EQ(ld(L.render_state_cache + 4 * 55), 0x100u + 55);
  EXPECT_EQ(ld(L.render_state_cache + 4 * 56), 0x100u + 56);
  EXPECT_EQ(ld(DEV_PIXEL), h);
  // Definition words 8 and 9 are combined into one word here, while word 0 and word 54 go to the
  // two words after it.
  EXPECT_EQ(ld(DEV_PIXEL + 4), (0x100u + 8) | (0x100u + 9));
  EXPECT_EQ(ld(DEV_PIXEL + 8), 0x100u);
  EXPECT_EQ(ld(DEV_PIXEL + 12), 0x100u + 54);

  struct pack_case {
    float v[4];
    uint32_t packed;
  } packs[] = {
      {{1.5f, -0.2f, 0.5f, NAN}, 0xFFFF0080u},
      {{0.0f, 1.0f, 0.25f, 0.5f}, 0x8000FF40u},
      {{0.002f, 0.001f, 1.0f, -0.0f}, 0x000100FFu},
  };
  // Components are clamped to 0 to 1, scaled by 255 and rounded to nearest, with alpha on top,
  // then red, green and blue. 0.5 gives 127.5 and packs as 0x80, 0.002 gives 0.51 and packs as 1,
  // 0.001 packs as 0, and NAN packs as 0xFF.
  for (const pack_case& c : packs) EXPECT_EQ(pilot_d3d_pack_pixel_constant(c.v), c.packed);

  std::memcpy(pilot_guest_ptr(DATA + 0x400), packs[0].v, 16);
  // Register 3 is named by stage 2 in word 57 and by final constant 1 in word 59, so this one call
  // has to update two cache words.
  d3d8_call(E_PS_CONSTANT, {3, DATA + 0x400, 1});
  EXPECT_EQ(ld(DEV_PIXEL_CONSTANTS + 12), 0xFFFF0080u);
  EXPECT_EQ(ld(L.render_state_cache + 4 * 12), 0xFFFF0080u);  // stage 2 constant 0
  EXPECT_EQ(ld(L.render_state_cache + 4 * 10), 0x100u + 10);  // stage 0 keeps its own
  EXPECT_EQ(ld(L.render_state_cache + 4 * 44), 0xFFFF0080u);  // final constant 1
  // Final constant 0 is assigned to register 7, which was not set, and keeps its defined value.
  EXPECT_EQ(ld(L.render_state_cache + 4 * 43), 0x100u + 43);
  // Register 15 is the last one: a single constant fits there, and a count of 2 from the same
  // start stops.
  d3d8_call(E_PS_CONSTANT, {15, DATA + 0x400, 1});
  PLOV_EXPECT_STOP(d3d8_call(E_PS_CONSTANT, {15, DATA + 0x400, 2}), "pixel constant range", 15);
  // (The object's address differs in the death test's own run.)
  PLOV_EXPECT_STOP_ANY_VALUE(d3d8_call(E_SET_PS, {h + 4}), "unowned pixel shader");
  d3d8_call(E_SET_PS, {0});
  EXPECT_EQ(g_fake.count("bind_pixel_pipeline"), 1u);
}

}  // namespace
