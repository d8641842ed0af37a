// Layouts of the guest records the controller entries read and write: the
// device-type records, the preallocation table, the polling parameters and
// the capabilities, state and feedback records the title passes. Byte
// offsets from the record's guest address. Private to runtime/control/input.
#pragma once

#include <cstdint>

#include "runtime/control/input/input.h"

namespace input_records {

// The first guest address at which a record of `bytes` bytes no longer fits
// below 4 GiB.
constexpr uint32_t fits_below(uint32_t bytes) { return 0u - (bytes - 1); }

// A device-type record: port bit masks.
inline constexpr uint32_t DEVICE_CONNECTED = 0;
inline constexpr uint32_t DEVICE_CHANGED = 4;   // ports removed (or inserted) since the last look
inline constexpr uint32_t DEVICE_PREVIOUS = 8;  // the connected mask of the last look
inline constexpr uint32_t DEVICE_BYTES = 12;

// One entry of the preallocation table {device-type record, handle count}.
inline constexpr uint32_t PREALLOCATION_TYPE = 0;
inline constexpr uint32_t PREALLOCATION_COUNT = 4;
inline constexpr uint32_t PREALLOCATION_BYTES = 8;

// The polling parameters (bytes): the mode flags, the interval in
// milliseconds and a reserved zero byte.
inline constexpr uint32_t POLLING_MODE = 0;
inline constexpr uint32_t POLLING_INTERVAL = 1;
inline constexpr uint32_t POLLING_RESERVED = 3;
inline constexpr uint32_t POLLING_BYTES = 4;
// Automatic polling, alone or with the output side polled too; the defaults.
inline constexpr uint8_t POLLING_AUTO = 1;
inline constexpr uint8_t POLLING_AUTO_WITH_OUTPUT = 3;
inline constexpr uint8_t POLLING_DEFAULT_INTERVAL = 8;

// The capabilities record: the subtype, two reserved bytes, the gamepad's
// reported ranges and the motors.
inline constexpr uint32_t CAPS_SUBTYPE = 0;
inline constexpr uint32_t CAPS_RESERVED = 1;  // u16
inline constexpr uint32_t CAPS_GAMEPAD = 3;
inline constexpr uint32_t CAPS_MOTORS = CAPS_GAMEPAD + PILOT_PAD_STATE_BYTES;  // u16 left, u16 right
inline constexpr uint32_t CAPS_BYTES = CAPS_MOTORS + 4;
inline constexpr uint8_t CAPS_SUBTYPE_GAMEPAD = 2;  // the subtype the console's pads report

// The state record {packet number, gamepad}.
inline constexpr uint32_t STATE_PACKET = 0;
inline constexpr uint32_t STATE_GAMEPAD = 4;
inline constexpr uint32_t STATE_BYTES = STATE_GAMEPAD + PILOT_PAD_STATE_BYTES;

// The feedback record: the status word the entry writes, the completion
// event (which must be 0), the report header the controller library fills
// and the two motor speeds.
inline constexpr uint32_t FEEDBACK_STATUS = 0;
inline constexpr uint32_t FEEDBACK_EVENT = 4;
inline constexpr uint32_t FEEDBACK_REPORT_ID = 64;      // u8
inline constexpr uint32_t FEEDBACK_REPORT_LENGTH = 65;  // u8
inline constexpr uint32_t FEEDBACK_LEFT_MOTOR = 66;     // u16
inline constexpr uint32_t FEEDBACK_RIGHT_MOTOR = 68;    // u16
inline constexpr uint32_t FEEDBACK_BYTES = 70;
inline constexpr uint8_t FEEDBACK_RUMBLE_REPORT_LENGTH = 6;

}  // namespace input_records
