// The Direct3D 8 layer's services, device, draw, texture and shader members,
// served by the graphics backend and the shader translation, and the glue's
// graphics seam pointed at the layer.
#pragma once

// Installs them all; the layer's device tables lie where the build's profile
// puts them (a profile that names none keeps the layer's own).
void pilot_startup_install_graphics();
