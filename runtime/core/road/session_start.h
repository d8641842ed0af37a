// Opening the session journal at start-up and connecting it to the guest CPU
// scheduler, in the order the journal needs: its stop-context reporter first,
// its operations before any actor is set, then the scheduler's hooks.
#pragma once

#include <cstdint>

// Opens a recording (record_dir) or a replay (replay_dir), or neither when
// both are null, for the executable of this identity (32-byte digest);
// returns the session mode (0 = no session).
int pilot_road_open_session(const char* record_dir, const char* replay_dir, const uint8_t* identity);
