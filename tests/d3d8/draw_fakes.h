// Recording fakes of the draw, presentation and display services: every
// backend call of the draw path and the swap is noted with its arguments,
// and the display clock is a number the test sets (the timer wait advances
// it to its deadline).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/d3d8/d3d8.h"

struct draw_fake_call {
  std::string name;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  std::vector<float> floats;
};

struct draw_fake {
  std::vector<draw_fake_call> calls;
  std::atomic<uint64_t> now{0};
  std::vector<uint64_t> waits;          // deadlines of the display timer
  std::atomic<bool> hold_waits{false};  // the display timer sleeps while set
  pilot_d3d_pulse_routine pulse = nullptr;
  uint64_t pulse_epoch = 0;
  uint32_t pulse_rate = 0, pulse_arms = 0;
  // Waits for the pulse routine to be idle, and how many of them found the
  // device lock free (another thread could take it).
  uint32_t idle_waits = 0, idle_waits_unlocked = 0;
  uint64_t submitted = 0;      // serial of the last present (drain)
  uint64_t completed = ~0ull;  // serials up to this one are complete
  uint32_t stream_mask = 1;
  uint32_t stream_strides[16] = {};
  uint32_t current_mask = 0;  // the current attributes a vertex program reads
  uint8_t raster_seed = 0;
  int32_t reset_status = 0;
  uint32_t feedback = 0;  // the feedback answer
  uint32_t interpolation_rate = 0;
  std::atomic<uint32_t> blended{0};  // blended presents
  std::vector<uint8_t> lighting;     // the last lighting snapshot
  float current[16][4] = {};
  size_t count(const std::string& name) const;
  size_t wait_count() const;  // display timer waits begun so far
  const draw_fake_call* last(const std::string& name) const;
};
extern draw_fake g_draw_fake;

// Installs the fakes (cleared); the rig's set-up runs first.
void draw_fake_install();
// The FVF vertex sizes the fake answers: position 12 (XYZ) or 16 (XYZRHW),
// 4 for diffuse and specular, 8 per texture coordinate set.
uint32_t draw_fake_fvf_size(uint32_t fvf);
