// Internals shared by the input library's files.
#pragma once

#include <cstdint>

// Replay script and control channel (port 0 only).
void pilot_input_replay_load();  // exits with status 2 on a bad script or trigger
uint32_t pilot_input_replay_read(uint8_t state[18]);
bool pilot_input_replay_loaded();
void pilot_input_control_open();  // exits with status 2 on a bad configuration
uint32_t pilot_input_control_read(uint8_t state[18]);
bool pilot_input_control_opened();

// Diagnostic input recording and playback.
enum : uint32_t { pilot_diag_off = 0, pilot_diag_recording = 1, pilot_diag_playback = 2 };
uint32_t pilot_diag_input_mode();  // runs the setup once
// True when answers come from a diagnostic input file: in playback, or,
// before the setup ran, when the environment names a file to play back.
bool pilot_diag_input_plays_back();
void pilot_diag_input_record(uint32_t kind, uint32_t port, uint32_t result, uint32_t argument, const void* payload,
                             uint32_t length);
uint32_t pilot_diag_input_playback(uint32_t kind, uint32_t port, uint32_t argument, void* payload, uint32_t length);
