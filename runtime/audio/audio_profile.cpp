// The build profile's audio values by name: the guest addresses of the
// title's DirectSound method tables, the keys of its effects images, its 3D
// and I3DL2 routines and the word its 3D lookup initializer sets.
#include "runtime/audio/audio.h"

namespace {

constexpr const char* MIXER[3] = {"spatial_mixer_1", "spatial_mixer_2", "spatial_mixer_3"};
constexpr const char* SOURCE[7] = {"spatial_source_1", "spatial_source_2", "spatial_source_3", "spatial_source_4",
                                   "spatial_source_5", "spatial_source_6", "spatial_source_7"};
constexpr const char* LISTENER_GEOMETRY[2] = {"spatial_listener_geometry_1", "spatial_listener_geometry_2"};
constexpr const char* I3DL2[2] = {"i3dl2_routine_1", "i3dl2_routine_2"};

}  // namespace

extern "C" void pilot_audio_profile_read(pilot_audio_profile* p, uint32_t (*lookup)(const char* name)) {
  p->device_method_table = lookup("audio_device_method_table");
  p->buffer_method_table = lookup("audio_buffer_method_table");
  p->effects_keys_address = lookup("effects_keys");
  pilot_audio_spatial_routines& s = p->spatial;
  s.lookup_initializer = lookup("spatial_lookup_initializer");
  for (uint32_t i = 0; i < 3; ++i) s.mixer[i] = lookup(MIXER[i]);
  for (uint32_t i = 0; i < 7; ++i) s.source[i] = lookup(SOURCE[i]);
  for (uint32_t i = 0; i < 2; ++i) s.listener_geometry[i] = lookup(LISTENER_GEOMETRY[i]);
  s.volume = lookup("spatial_volume");
  s.frequency = lookup("spatial_frequency");
  s.pitch = lookup("spatial_pitch");
  p->spatial_check_address = lookup("spatial_check_address");
  p->spatial_check_value = lookup("spatial_check_value");
  for (uint32_t i = 0; i < 2; ++i) p->i3dl2[i] = lookup(I3DL2[i]);
}
