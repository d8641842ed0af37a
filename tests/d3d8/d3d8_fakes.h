// Test rig of the Direct3D 8 layer: the build's graphics entry table made
// from the shared entry list, a recording fake of the backend services, the
// title's data pages committed, and a thunk-like call through the frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/d3d8.h"

struct d3d8_fake_call {
  std::string name;
  uint32_t a, b, c;
};

struct d3d8_fake {
  std::vector<d3d8_fake_call> calls;
  int32_t validate_status = 0;
  int32_t create_status = 0;
  uint32_t refuse_render_state = 0xFFFFFFFF;  // state the fake refuses
  uint32_t refuse_texture_state = 0xFFFFFFFF;
  uint32_t refuse_method = 0xFFFFFFFF;
  uint64_t generation = 1;         // the render-state counter; the stages' follow it
  uint64_t last_stage_offset = 0;  // added to the last stage's counter only
  uint32_t surface_counts[4] = {};
  uint32_t viewport[6] = {0, 0, 640, 480, 0, 0x3F800000};
  int32_t create_vb_status = 0;
  uint32_t next_native = 0;
  size_t count(const std::string& name) const;
};
extern d3d8_fake g_fake;

// Guest address the table gives entry i.
inline constexpr uint32_t D3D8_TEST_ENTRY_ADDRESS = 0x00180000;
inline uint32_t d3d8_test_entry_address(uint32_t i) { return D3D8_TEST_ENTRY_ADDRESS + 0x40 * i; }

// Reserves guest memory, builds the thread context, commits the title's data
// pages and installs the fake (cleared).
void d3d8_rig_setup();
// Closes the device through its last Release when a case left it open (the
// device is process state).
void d3d8_close_device();
// Calls entry `index` as its glue thunk does: pushes the arguments and a
// return address on the guest stack, then enters the frame with the words
// read back from the stack. Returns eax.
uint32_t d3d8_call(uint32_t index, std::initializer_list<uint32_t> arguments, uint32_t return_address = 0x00112233);
// The standard 640 x 480 parameters (format 6, multisample 0x11, auto depth 46).
void d3d8_write_parameters(uint32_t address, const uint32_t* overrides_index_value = nullptr, size_t pairs = 0);
// Creates a device with the standard parameters; returns eax.
uint32_t d3d8_create_device();

inline constexpr uint32_t D3D8_SCRATCH = 0x00300000;  // committed scratch page for arguments

// Guest words and floats as the cases read and write them.
inline uint32_t ld(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, pilot_guest_ptr(a), 4);
  return v;
}
inline void st(uint32_t a, uint32_t v) { std::memcpy(pilot_guest_ptr(a), &v, 4); }
inline float ldf(uint32_t a) {
  float v;
  std::memcpy(&v, pilot_guest_ptr(a), 4);
  return v;
}
inline uint32_t fbits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// Cases on a created device: the rig set up and a device made with the
// standard parameters; the device (process state) is closed after each case.
class D3d8DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d8_rig_setup();
    ASSERT_EQ(d3d8_create_device(), 0u);
  }
  void TearDown() override { d3d8_close_device(); }
};

// The device and 16 MiB of the title's contiguous memory (`region`), always
// at the same place, so that stop values match in death tests. A case's
// TearDown releases the region.
class D3d8RegionTest : public D3d8DeviceTest {
 protected:
  void SetUp() override {
    D3d8DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    region = pilot_vm_contiguous_allocate(0x100000, 0x1000000, 0x10FFFFF, 4096, 4);
    ASSERT_NE(region, 0u);
  }
  uint32_t region = 0;
};
