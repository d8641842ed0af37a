// The online identity page and the solar sensor page, with the sensor's
// setters over the console options.
#pragma once

#include "console_options.h"
#include "launcher_model.h"

namespace launcher {

// Each applies only while the sensor is offered; `fixed` 0 live, 1 fixed.
void set_solar_live(LauncherModel* model, int fixed);
void set_solar_level(LauncherModel* model, int level);               // 0..8
void set_solar_postal_code(LauncherModel* model, const char* text);  // trimmed, 15 at most
void set_solar_country(LauncherModel* model, const char* text);      // trimmed, 7 at most
void set_solar_full_sun(LauncherModel* model, int watts);            // 300..1200
// The irradiance the slider starts from: the stored value, 900 below 1.
int solar_full_sun_shown(const SolarOptions& solar);

}  // namespace launcher
