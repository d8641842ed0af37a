// The demo title as a process under SDL's disk audio driver: its looping
// 1 kHz tone, its ADPCM tone and its 3D voice reach the output through its
// own effects image, and sox measures them. With no audio device the demo
// still runs to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include "../support/demo_process.h"
#include "command_output.h"
#include "../support/temp_folder.h"

namespace {

struct demo_run {
  int status;
  std::string log;
  plov_support::temp_folder dir;
};

// Runs the demo in a fresh folder with `environment` (the output, if any,
// goes to out.raw there).
demo_run run_demo(const std::string& environment) {
  plov_support::temp_folder folder("plov-demo-sound");
  const plov_support::demo_run run = plov_support::run_demo_in(folder, environment);
  return {run.status, run.log, std::move(folder)};
}

// sox's spectrum of one output channel over [start, start + length) s
// after the leading silence (the output starts when the device opens, the
// sound once the demo has made its buffers): power by frequency bin.
std::map<double, double> spectrum(const std::string& raw, int channel, double start, double length) {
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "sox -t raw -e floating-point -b 32 -c 2 -r 48000 '%s' -n remix %d silence 1 0.01 0.002 trim %.2f %.2f "
                "stat -freq 2>&1",
                raw.c_str(), channel, start, length);
  std::map<double, double> out;
  std::istringstream lines(command_output(cmd));
  std::string line;
  while (std::getline(lines, line)) {
    double f, m;
    char rest;
    if (std::sscanf(line.c_str(), "%lf %lf %c", &f, &m, &rest) == 2 && f > 0) out[f] = std::fmax(out[f], m);
  }
  return out;
}

double near(const std::map<double, double>& s, double hz) {
  double best = 0;
  for (const auto& [f, m] : s)
    if (std::fabs(f - hz) < 15) best = std::fmax(best, m);
  return best;
}

TEST(DemoSound, TheDemoPlaysItsToneAdpcmAnd3dVoiceThroughItsEffect) {
  const demo_run run = run_demo("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.log.find("[PILOT STOP]"), std::string::npos) << run.log;  // no window is no stop
  EXPECT_NE(run.log.find("[AUDIO EFFECTS] installed real GP graph: effects=1"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("format=XBOX_ADPCM4 channels=1"), std::string::npos) << run.log;
  const std::string raw = run.dir / "out.raw";
  for (int channel : {1, 2}) {
    SCOPED_TRACE(channel);
    const auto s = spectrum(raw, channel, 0.05, 0.4);
    ASSERT_FALSE(s.empty());
    // The strongest component is the 1 kHz tone.
    double peak = 0, peak_hz = 0;
    for (const auto& [f, m] : s)
      if (m > peak) peak = m, peak_hz = f;
    EXPECT_NEAR(peak_hz, 1000.0, 12.0);
    // sox gives power. The 3D voice (250 Hz, the tone's amplitude) is four
    // minimum distances away: a quarter of its level, half the tone's after
    // the tone's 6 dB of headroom. The ADPCM tone (500 Hz, half the
    // amplitude) plays 12 dB under its headroom: about 1/8 of the tone.
    const double tone = near(s, 1000), voice = near(s, 250), adpcm = near(s, 500);
    EXPECT_NEAR(std::sqrt(voice / tone), 0.5, 0.1);
    EXPECT_GT(std::sqrt(adpcm / tone), 0.06);
    EXPECT_LT(std::sqrt(adpcm / tone), 0.25);
  }
}

TEST(DemoSound, WithoutAnAudioDeviceTheDemoRunsOnSilent) {
  const demo_run run = run_demo("SDL_AUDIODRIVER=no-such-driver");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[AUDIO INIT] mastering="), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("[PILOT STOP]"), std::string::npos) << run.log;  // no window is no stop
}

}  // namespace
