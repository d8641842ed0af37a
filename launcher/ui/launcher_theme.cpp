/*
 * Holds the launcher's built-in palettes as constant records and copies one of them whole into a
 * theme the caller owns. The choice rests on the system id alone, and an unknown id is not
 * reported as an error. Since callers get a copy, changing a filled theme leaves the constants as
 * they were.
 */
#include "launcher_theme.h"

#include "file_utils.h"

namespace launcher {
namespace {

// Values are matched to fields by position alone, so the nth row is what slot(n) returns, and
// inserting or swapping rows silently shifts the slots after it. The last two rows carry sizes in
// the colour fields: font_size() reads the fourth value of row 19, here 18. Slots 1 and 10 hold
// equal values, as do 8 and 11, but each is stored separately and must be edited separately.
const LauncherTheme kXboxTheme = {{{0.027f, 0.035f, 0.027f, 1.0f},
                                   {0.051f, 0.067f, 0.047f, 1.0f},
                                   {0.067f, 0.082f, 0.063f, 1.0f},
                                   {0.110f, 0.145f, 0.094f, 1.0f},
                                   {0.094f, 0.114f, 0.086f, 1.0f},
                                   {0.145f, 0.188f, 0.114f, 1.0f},
                                   {0.227f, 0.282f, 0.196f, 1.0f},
                                   {0.608f, 0.941f, 0.043f, 1.0f},
                                   {0.365f, 0.647f, 0.027f, 1.0f},
                                   {0.027f, 0.035f, 0.027f, 1.0f},
                                   {0.608f, 0.941f, 0.043f, 1.0f},
                                   {0.933f, 0.949f, 0.918f, 1.0f},
                                   {0.620f, 0.667f, 0.588f, 1.0f},
                                   {0.275f, 0.890f, 0.608f, 1.0f},
                                   {0.961f, 0.698f, 0.235f, 1.0f},
                                   {0.737f, 1.0f, 0.329f, 1.0f},
                                   {0.0f, 0.0f, 0.0f, 0.18f},
                                   {4, 8, 16, 24},
                                   {6, 14, 44, 18}},
                                  {34, 13, 2.5f},
                                  0};

// The library's neutral palette for systems without their own.
const LauncherTheme kDefaultTheme = {{{0.06f, 0.06f, 0.07f, 1.0f},
                                      {0.09f, 0.09f, 0.11f, 1.0f},
                                      {0.11f, 0.11f, 0.13f, 1.0f},
                                      {0.16f, 0.16f, 0.19f, 1.0f},
                                      {0.13f, 0.13f, 0.15f, 1.0f},
                                      {0.20f, 0.20f, 0.24f, 1.0f},
                                      {0.30f, 0.30f, 0.35f, 1.0f},
                                      {0.40f, 0.60f, 1.00f, 1.0f},
                                      {0.30f, 0.45f, 0.80f, 1.0f},
                                      {0.06f, 0.06f, 0.07f, 1.0f},
                                      {0.40f, 0.60f, 1.00f, 1.0f},
                                      {0.93f, 0.93f, 0.95f, 1.0f},
                                      {0.62f, 0.62f, 0.68f, 1.0f},
                                      {0.30f, 0.85f, 0.55f, 1.0f},
                                      {0.95f, 0.70f, 0.25f, 1.0f},
                                      {0.60f, 0.75f, 1.00f, 1.0f},
                                      {0.0f, 0.0f, 0.0f, 0.18f},
                                      {4, 8, 16, 24},
                                      {6, 14, 44, 18}},
                                     {34, 13, 2.5f},
                                     0};

}  // namespace

// The pointer is written without a check, so it must be valid. Every field is overwritten, so a
// caller's own adjustments must come after this call.
void launcher_fill_theme(LauncherTheme* theme, const char* system_id) {
  *theme = equal_ignore_case(system_id, "xbox") ? kXboxTheme : kDefaultTheme;
}

}  // namespace launcher
