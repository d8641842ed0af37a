// The core behind a flat-interface handle, for the emulator's own tests and
// benchmarks (code-generation settings).
#pragma once

#include "dsp/emu/core.h"
#include "dsp_core.h"

dsp::core* dsp_core_internal(dsp_core* handle);
