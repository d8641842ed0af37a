// A device made ahead of the program's need. Start-up begins creating the
// Direct3D 11 device on a thread of its own while the title starts, so that
// by the time the title asks for a device its Vulkan device exists and the
// pipelines an earlier run recorded are being compiled. The first
// D3D11CreateDevice (or D3D11CreateDeviceAndSwapChain) with the same flags
// takes that device; every other creation makes its own, as does the first
// when the early creation failed (so that it reports its failure itself).
#pragma once

namespace plov::d3d11 {

// Begins the early creation (once per process; later calls do nothing) and
// opens SDL's video subsystem on the calling thread meanwhile; the Vulkan
// instance is made once that is open: the loader's device selection layer
// opens a window-system connection of its own while it enumerates devices,
// and SDL's own opening fails now and then ("x11 not available") when the
// two overlap.
void start_early_device(unsigned flags);

// Returns once the early creation has made its Vulkan instance and enumerated
// the physical devices (at once when none was started): the window opens
// after that, for the same reason.
void wait_early_enumeration();

// Waits for the early creation to end and lets go of a device nobody took.
// The program calls it before it exits: the driver's libraries are loaded on
// that thread, and their exit handlers must not run while it still works.
// Once the devices are enumerated an exit handler calls it too.
void finish_early_device();

}  // namespace plov::d3d11
