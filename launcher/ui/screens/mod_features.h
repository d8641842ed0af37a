// The mod features page: every feature the mod host offers, grouped by
// category and filtered by search, switched on and off and configured with
// each change handed to the host at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host_config.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// Fields of the host's feature and option records beyond those the record
// types name, read at their places in the records.
const char* mod_feature_authors(const VorranLauncherCModFeature& f);
const char* mod_feature_note(const VorranLauncherCModFeature& f);
const char* mod_feature_source_label(const VorranLauncherCModFeature& f);
const char* mod_feature_source_url(const VorranLauncherCModFeature& f);
uint32_t mod_feature_attention(const VorranLauncherCModFeature& f);
uint32_t mod_feature_camera(const VorranLauncherCModFeature& f);
uint32_t mod_feature_restricted(const VorranLauncherCModFeature& f);
uint32_t mod_feature_tag(const VorranLauncherCModFeature& f);
const char* mod_option_description(const VorranLauncherCModOption& o);
const char* mod_option_group(const VorranLauncherCModOption& o);
int64_t mod_option_minimum(const VorranLauncherCModOption& o);
int64_t mod_option_maximum(const VorranLauncherCModOption& o);
int64_t mod_option_step(const VorranLauncherCModOption& o);
uint32_t mod_option_disabled(const VorranLauncherCModOption& o);
// The host's restrict word.
bool mod_host_restricts(const VorranLauncherCModHost* host);

// The search text shared with the packages page and the selected feature's
// host index; they live for the whole run.
extern char g_mod_search[96];
extern int32_t g_mod_selected;

struct ModFeatureEntry {
  int32_t index;
  VorranLauncherCModFeature feature;
};

bool mod_feature_visible(const VorranLauncherCModHost* host, const VorranLauncherCModFeature* feature);
bool mod_feature_locked(const VorranLauncherCModHost* host, const VorranLauncherCModFeature* feature);
int count_visible_mod_features(const VorranLauncherCModHost* host);
bool mod_package_visible(const VorranLauncherCModHost* host, const char* package_id);
bool feature_matches_search(const char* query, const VorranLauncherCModFeature& feature);
bool compare_mod_feature_entries(const ModFeatureEntry& a, const ModFeatureEntry& b);

// The frame's list: visible features matching the model's search, sorted,
// with the model's selected index repaired. `visible` is the visible count.
std::vector<ModFeatureEntry> build_mod_feature_list(LauncherModel* model, int* visible);

// The integer option's rule: clamp to the maximum, then the minimum, then
// snap down onto the step grid that starts at the minimum.
int64_t mod_integer_option_value(const VorranLauncherCModOption& option, int64_t typed);
// The stored value text as an integer; the minimum when it is no integer.
int64_t mod_integer_option_stored(const VorranLauncherCModOption& option);
// The closed text of a choice option.
const char* mod_choice_closed_text(const VorranLauncherCModHost* host, const VorranLauncherCModFeature& feature,
                                   const VorranLauncherCModOption& option, VorranLauncherCModChoice* scratch);

// "Disable all": every unlocked enabled feature off, or none on a refusal.
void disable_all_mod_features(LauncherModel* model);

void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
// The label is drawn by the caller; each returns true when it wrote a new
// value into `value`.
bool draw_mod_text_option(const VorranLauncherCModOption& option, char (&value)[128]);
bool draw_mod_integer_option(const VorranLauncherCModOption& option, char (&value)[128]);
// Choice `index` of a choice option, from the host; false when it has none.
using ModChoiceFetch = std::function<bool(int index, VorranLauncherCModChoice* out)>;
// An option's control: a checkbox, or its label and a combo (the choices
// from `fetch`, `closed` shown while closed), a text field or an integer
// stepper. True when it wrote a new value into `value`.
bool draw_mod_option_control(const VorranLauncherCModOption& option, const char* closed, const ModChoiceFetch& fetch,
                             char (&value)[128]);
void draw_mod_option(LauncherModel* model, const VorranLauncherCModFeature& feature,
                     const VorranLauncherCModOption& option);

}  // namespace launcher
