// The DirectSound entries called through guest stdcall frames, by index as
// the glue thunks call them, under SDL's disk audio driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/audio/audio.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/generated/glue_entries.h"
#include "tests/audio/dsp_image.h"
#include "tests/support/guest_rig.h"
#include "tests/support/temp_folder.h"

namespace {

// The profiles point at this table, so it has static storage and outlives the SetUp that fills it.
pilot_glue_entry g_entries[PILOT_AUDIO_ENTRY_COUNT];

// The rig calls a plain function that carries no index, so each entry number gets an instance of
// its own. The arguments stay in the guest frame for the dispatcher.
template <uint32_t Index>
void thunk() {
  pilot_audio_dispatch(Index);
}

// The helpers and tests share this region at fixed offsets: the device at 0, the buffer at 4, the
// descriptor at 0x100, the format at 0x200, and effects images at 0x1000. New data must keep clear
// of these.
constexpr uint32_t SCRATCH = 0x00200000;  // descriptors, formats and outputs

// There is no TearDown: each test releases its buffers and then the device, so that the next one
// starts without an open device.
class AudioEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address space is reserved before the scratch pages are committed, and both come before
    // any guest read or write.
    plov_rig_reserve();
    plov_rig_thread_context();
    plov_rig_commit(SCRATCH, 0x10000);
    // Entries get made-up guest addresses 16 bytes apart. Entry 6 sits at 0x00401060, the value
    // the stop message for it prints further down.
    for (uint32_t i = 0; i < PILOT_AUDIO_ENTRY_COUNT; ++i)
      g_entries[i] = {
          PILOT_AUDIO_ENTRY_SPECS[i].name, 0x00401000u + 16 * i, PILOT_AUDIO_ENTRY_SPECS[i].argument_bytes, 0, 0, ""};
    // The null last field means this build has no keys for effects images. The test that installs
    // images replaces this profile with one that has them.
    pilot_audio_profile profile{g_entries, uint32_t(PILOT_AUDIO_ENTRY_COUNT), 0x00450000, 0x00450100, nullptr};
    pilot_audio_install(&profile);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("PLOV_PILOT_TRACE", "0", 1);
  }
  // The entry writes the new device's guest address to the start of the scratch region. A function
  // that returns a value cannot use ASSERT, so a failure here is recorded and the test goes on.
  uint32_t device() {
    EXPECT_EQ(plov_rig_call_stdcall(thunk<48>, {0, SCRATCH, 0}).eax, 0u);
    return pilot_guest_read_u32(SCRATCH);
  }
  // A 16-bit mono PCM buffer of `bytes`, or Xbox ADPCM when adpcm is set.
  uint32_t buffer(uint32_t ds, uint32_t bytes, bool adpcm, uint32_t* eax = nullptr) {
    // Writes a wave format and a descriptor pointing to it into guest memory, then calls the
    // create entry. A caller that passes eax judges the result itself; otherwise anything but 0
    // fails the test.
    const uint32_t desc = SCRATCH + 0x100, fmt = SCRATCH + 0x200;
    uint8_t* f = pilot_guest_ptr(fmt);
    std::memset(f, 0, 20);
    auto put16 = [&](uint32_t at, uint32_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
    put16(0, adpcm ? 0x69 : 1);
    put16(2, 1);
    pilot_guest_write_u32(fmt + 4, 48000);
    // Bytes per second: one ADPCM block packs 64 samples into 36 bytes, so 48000 Hz needs 27000;
    // 16-bit PCM needs 96000.
    pilot_guest_write_u32(fmt + 8, adpcm ? 36 * 48000 / 64 : 96000);
    put16(12, adpcm ? 36 : 2);
    put16(14, adpcm ? 4 : 16);
    // The size of the extra data after the basic format: two bytes for ADPCM, holding the 64
    // samples per block written next.
    put16(16, adpcm ? 2 : 0);
    put16(18, adpcm ? 64 : 0);
    // Six words, the first being the descriptor's own size in bytes. The data size is the third
    // and the format's address the fourth.
    const uint32_t d[6] = {24, 0, bytes, fmt, 0, 0};
    for (uint32_t i = 0; i < 6; ++i) pilot_guest_write_u32(desc + 4 * i, d[i]);
    const uint32_t r = plov_rig_call_stdcall(thunk<47>, {ds, desc, SCRATCH + 4, 0}).eax;
    if (eax)
      *eax = r;
    else
      EXPECT_EQ(r, 0u);
    return pilot_guest_read_u32(SCRATCH + 4);
  }
};

TEST_F(AudioEntries, DeviceCapsAndReferencesFollowTheBuffers) {
  const uint32_t ds = device();
  EXPECT_EQ(plov_rig_call_stdcall(thunk<5>, {ds, SCRATCH + 16}).eax, 0u);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 16), 256u);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 24), 0x4000u);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 28), 44u);
  // One buffer takes one of the 256 free voices and adds its 9600 bytes plus 36 to the memory in
  // use, as the second reading of the caps shows.
  const uint32_t b = buffer(ds, 9600, false);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<5>, {ds, SCRATCH + 16}).eax, 0u);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 16), 255u);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 24), 0x4000u - 3);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 28), 44u + 36 + 9600);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<3>, {b}).eax, 2u);  // buffer AddRef
  EXPECT_EQ(plov_rig_call_stdcall(thunk<4>, {b}).eax, 1u);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<0>, {ds}).eax, 3u);  // device: title, buffer, this AddRef
  EXPECT_EQ(plov_rig_call_stdcall(thunk<1>, {ds}).eax, 2u);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<4>, {b}).eax, 0u);  // the buffer's device reference goes too
  // The title's own reference is the last one left, since the buffer gave up its reference when it
  // was released. Dropping it closes the host device.
  EXPECT_EQ(plov_rig_call_stdcall(thunk<1>, {ds}).eax, 0u);
  EXPECT_FALSE(pilot_audio_device_open());
}

TEST_F(AudioEntries, VolumeHeadroomAndFrequencyOutOfRangeAreInvalidCalls) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 960, false);
  // Volume runs from -10000 to 0, so 1 and -10001 fall just outside. Negative values travel as
  // their 32-bit pattern. Frequency 0 is below the lowest rate yet accepted: in DirectSound it
  // asks for the buffer's original rate.
  struct Case {
    plov_guest_entry entry;
    uint32_t value, result;
  } cases[] = {{thunk<10>, 1, 0x88780032u},
               {thunk<10>, uint32_t(-10001), 0x88780032u},
               {thunk<10>, uint32_t(-600), 0},
               {thunk<14>, 10001, 0x88780032u},
               {thunk<14>, 0, 0},
               {thunk<24>, 99, 0x88780032u},
               {thunk<24>, 200001, 0x88780032u},
               {thunk<24>, 0, 0}};
  for (const Case& k : cases) EXPECT_EQ(plov_rig_call_stdcall(k.entry, {b, k.value}).eax, k.result) << k.value;
  // The buffer goes first because it holds a reference to the device; the device's own release
  // then closes it.
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

TEST_F(AudioEntries, AdpcmPositionsConvertBetweenBlocksAndPcm) {
  const uint32_t ds = device();
  // Ten blocks of 36 bytes, so valid guest positions are 0 to 359.
  const uint32_t b = buffer(ds, 36 * 10, true);
  // Block 3 of the guest form is PCM byte 3 x 128; positions come back in
  // guest blocks.
  EXPECT_EQ(plov_rig_call_stdcall(thunk<21>, {b, 36 * 3 + 5}).eax, 0u);
  // The position was set to 113, five bytes into block 3, and reads back as 108: an offset inside
  // a block falls to the block's start. The buffer is not playing, so both cursors agree.
  EXPECT_EQ(plov_rig_call_stdcall(thunk<20>, {b, SCRATCH + 32, SCRATCH + 36}).eax, 0u);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 32), 36u * 3);
  EXPECT_EQ(pilot_guest_read_u32(SCRATCH + 36), 36u * 3);
  // 360 is the first position past the end and is refused, not wrapped to 0.
  EXPECT_EQ(plov_rig_call_stdcall(thunk<21>, {b, 360}).eax, 0x88780032u);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<18>, {b, 36, 20}).eax, 0x88780032u);  // shorter than a block
  EXPECT_EQ(plov_rig_call_stdcall(thunk<18>, {b, 36, 72}).eax, 0u);
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

TEST_F(AudioEntries, LockAndUnlockFollowTheOwnedLock) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 960, false);
  // The lock writes four words here: address and size of the first part, then address and size of
  // the second.
  const uint32_t out = SCRATCH + 64;
  // A lock that wraps hands out both parts; its unlock must repeat them.
  EXPECT_EQ(plov_rig_call_stdcall(thunk<22>, {b, 900, 100, out, out + 4, out + 8, out + 12, 0}).eax, 0u);
  const uint32_t p1 = pilot_guest_read_u32(out), n1 = pilot_guest_read_u32(out + 4), p2 = pilot_guest_read_u32(out + 8),
                 n2 = pilot_guest_read_u32(out + 12);
  // From offset 900 there are 60 bytes to the end of the 960, and the other 40 of the 100 come
  // from the start. The second part is therefore the buffer's base, 900 below the first.
  EXPECT_EQ(n1, 60u);
  EXPECT_EQ(n2, 40u);
  EXPECT_EQ(p2 + 900, p1);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<2>, {b, p1, n1, p2, n2}).eax, 0u);
  // A non-wrapping lock accepts a second pointer of 0 at unlock.
  EXPECT_EQ(plov_rig_call_stdcall(thunk<22>, {b, 0, 100, out, out + 4, out + 8, out + 12, 0}).eax, 0u);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<2>, {b, pilot_guest_read_u32(out), 100, 0, 0}).eax, 0u);
  // An offset equal to the buffer's size is already outside it.
  EXPECT_EQ(plov_rig_call_stdcall(thunk<22>, {b, 960, 10, out, out + 4, 0, 0, 0}).eax, 0x88780032u);
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

TEST_F(AudioEntries, MixBinsBeyondEightAreRefusedAndTheOldOnesKept) {
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 960, false);
  const uint32_t bins = SCRATCH + 0x400, pairs = SCRATCH + 0x410;
  // The structure is a count followed by the address of the pairs, each a bin and its volume. Nine
  // is one more than a buffer may have.
  pilot_guest_write_u32(bins, 9);
  pilot_guest_write_u32(bins + 4, pairs);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<15>, {b, bins}).eax, 0x88780032u);
  pilot_guest_write_u32(bins, 1);
  // There are 32 bins, 0 to 31, so 32 is the first bad one. The same structure with bin 3 is
  // accepted below, which shows that the bin alone caused the refusal.
  pilot_guest_write_u32(pairs, 32);
  pilot_guest_write_u32(pairs + 4, 0);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<15>, {b, bins}).eax, 0x88780032u);
  pilot_guest_write_u32(pairs, 3);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<15>, {b, bins}).eax, 0u);
  plov_rig_call_stdcall(thunk<4>, {b});
  plov_rig_call_stdcall(thunk<1>, {ds});
}

// DownloadEffectsImage with the build's keys: the guest receives the
// address of the effect descriptor inside fresh effects storage; a second
// image replaces the first, whose storage is given back.
TEST_F(AudioEntries, EffectsImagesInstallIntoGuestStorageAndReplaceEachOther) {
  // Installed before the device is created, with the keys that the image builder scrambles with.
  pilot_audio_profile profile{g_entries, uint32_t(PILOT_AUDIO_ENTRY_COUNT), 0x00450000, 0x00450100, &dsp_image::KEYS};
  pilot_audio_install(&profile);
  const uint32_t ds = device();
  const std::vector<uint8_t> image = dsp_image::build(dsp_image::copy_with_gain(0x400000));
  const uint32_t at = SCRATCH + 0x1000, location = SCRATCH + 0x800, out = SCRATCH + 0x810;
  std::memcpy(pilot_guest_ptr(at), image.data(), image.size());
  pilot_guest_write_u32(location, 2);
  pilot_guest_write_u32(location + 4, 0xFFFFFFFFu);
  ASSERT_EQ(plov_rig_call_stdcall(thunk<7>, {ds, at, uint32_t(image.size()), location, out}).eax, 0u);
  // Kept as a number, since the storage behind it is gone after the second download.
  const uint32_t first = pilot_guest_read_u32(out);
  EXPECT_EQ(pilot_guest_read_u32(first), 1u);                                       // effect count
  EXPECT_EQ(pilot_guest_read_u32(first + 4), 0x100u);                               // scratch size
  // The descriptor is two words, then eight words for each effect. With one effect that is 8 + 32
  // = 40 bytes, after which the state copy begins with the gain.
  EXPECT_EQ(pilot_guest_read_u32(first + 40), 0x400000u);                           // state copy: the gain
  // Steps back from the descriptor to the start of program memory. The program is loaded at word
  // 0x400, four bytes to a word, and 0x65F400 is its first word.
  EXPECT_EQ(pilot_guest_read_u32(first - 0xC100 - 0xA000 + 4 * 0x400), 0x65F400u);  // program in P
  // This download passes 0 for the location, which is accepted too.
  ASSERT_EQ(plov_rig_call_stdcall(thunk<7>, {ds, at, uint32_t(image.size()), 0, out}).eax, 0u);
  EXPECT_GT(pilot_vm_committed_bytes(pilot_guest_read_u32(out), 4), 0u);
  // Asking how much is committed at the old address does not touch it; reading it would fault once
  // the storage is released.
  EXPECT_EQ(pilot_vm_committed_bytes(first, 4), 0u);
  plov_rig_call_stdcall(thunk<1>, {ds});
  EXPECT_EQ(pilot_vm_committed_bytes(pilot_guest_read_u32(out), 4), 0u);  // the device's end releases it
}

// The configuration capture writes one line per accepted setting; python's
// json module reads them back.
TEST_F(AudioEntries, ConfigurationCaptureLogsAcceptedSettingsWithGenerations) {
  const plov_support::temp_folder dir("plov-audio-config");
  // The file must not exist yet, as the capture stops the process instead of overwriting one.
  const std::string path = dir / "settings.jsonl";
  setenv("PLOV_PILOT_AUDIO_CONFIGURATION_CAPTURE", path.c_str(), 1);
  const uint32_t ds = device();
  const uint32_t b = buffer(ds, 960, false);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<10>, {b, uint32_t(-600)}).eax, 0u);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<10>, {b, 1}).eax, 0x88780032u);  // refused: not logged
  EXPECT_EQ(plov_rig_call_stdcall(thunk<16>, {b, 0, 0, 1}).eax, 0u);
  EXPECT_EQ(plov_rig_call_stdcall(thunk<17>, {b}).eax, 0u);
  plov_rig_call_stdcall(thunk<4>, {b});
  // A second buffer created after the first has gone gets generation 2, which keeps their lines
  // apart in the log.
  const uint32_t second = buffer(ds, 96, false);
  plov_rig_call_stdcall(thunk<4>, {second});
  plov_rig_call_stdcall(thunk<1>, {ds});
  // The variable would stay set for the tests that follow in this process and make them capture to
  // the same path.
  unsetenv("PLOV_PILOT_AUDIO_CONFIGURATION_CAPTURE");
  // Prints each row as entry, generation, volume, headroom and argument count, then the format
  // fields of the first row.
  const std::string script =
      "import json,sys\n"
      "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
      "print(' '.join('%s:%d:%d:%d:%d' % (r['entry'], r['generation'], r['volume'], r['user_headroom'], "
      "len(r['arguments'])) for r in rows))\n"
      "print(rows[0]['mix'], rows[0]['format'], rows[0]['bits'], rows[0]['channels'], rows[0]['created_rate'], "
      "rows[0]['bytes'], rows[0]['version'])\n";
  // The dash makes python read the script from stdin, so the path becomes sys.argv[1]. The quoted
  // EOF stops the shell from expanding anything in the script.
  const std::string cmd = "python3 - " + path + " <<'EOF'\n" + script + "EOF\n";
  std::string text;
  if (FILE* q = popen(cmd.c_str(), "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, q)) text += line;
    pclose(q);
  }
  // Seven calls were accepted. The refused volume of 1 has no line, and the Play after it still
  // shows -600, so it changed nothing. The second buffer starts again at volume 0.
  EXPECT_EQ(text,
            "IDirectSound_CreateSoundBuffer:1:0:600:4 IDirectSoundBuffer_SetVolume:1:-600:600:2 "
            "IDirectSoundBuffer_Play:1:-600:600:4 IDirectSoundBuffer_Stop:1:-600:600:1 "
            "IDirectSoundBuffer_Release:1:-600:600:1 IDirectSound_CreateSoundBuffer:2:0:600:4 "
            "IDirectSoundBuffer_Release:2:0:600:1\n"
            "[[0, 0], [1, 0]] 1 16 1 48000 960 1\n");
}

using AudioEntriesDeath = AudioEntries;

TEST_F(AudioEntriesDeath, AConfigurationCaptureOverAnExistingFileStops) {
  plov_rig_use_threadsafe_death_tests();
  // The child, started again, finds its parent's file.
  const auto dir = plov_support::temp_folder::shared("PLOV_AUDIO_CONFIG_TEST_FOLDER", "plov-audio-config");
  const std::string path = dir / "settings.jsonl";
  // An empty file is enough, since it is the file's existence that stops the capture.
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Setting the variable inside the statement confines it to the child, so the parent's
  // environment stays as it was.
  EXPECT_EXIT(
      {
        setenv("PLOV_PILOT_AUDIO_CONFIGURATION_CAPTURE", path.c_str(), 1);
        buffer(device(), 960, false);
      },
      ::testing::ExitedWithCode(2), "audio configuration capture create failed");
}

TEST_F(AudioEntriesDeath, EffectsImagesThatCannotLoadStop) {
  plov_rig_use_threadsafe_death_tests();
  const std::vector<uint8_t> image = dsp_image::build(dsp_image::copy_with_gain(0x400000));
  const uint32_t at = SCRATCH + 0x1000;
  // A threadsafe death test runs the test again from its start in the child, so this copy reaches
  // the child's guest memory as well.
  std::memcpy(pilot_guest_ptr(at), image.data(), image.size());
  // The fixture's build has no keys for its images.
  EXPECT_EXIT(
      {
        const uint32_t ds = device();
        plov_rig_call_stdcall(thunk<7>, {ds, at, uint32_t(image.size()), 0, 0});
      },
      ::testing::ExitedWithCode(2), "\\[PILOT AUDIO STOP\\] DSP image decode failed: 00000884");
  // 2080 bytes end only 8 bytes after the header at 2072, too few for the 44-byte program. The
  // message shows the length, 0x820. No keys are installed here either, so the extent is checked
  // before decoding.
  EXPECT_EXIT(
      {
        const uint32_t ds = device();
        plov_rig_call_stdcall(thunk<7>, {ds, at, 2080, 0, 0});
      },
      ::testing::ExitedWithCode(2), "\\[PILOT AUDIO STOP\\] invalid DSP image extent: 00000820");
}

TEST_F(AudioEntriesDeath, UnknownAndUnservedEntriesStop) {
  plov_rig_use_threadsafe_death_tests();
  // Index 50 is 0x32 in the message.
  EXPECT_EXIT(plov_rig_call_stdcall(thunk<50>, {}), ::testing::ExitedWithCode(2),
              "\\[PILOT AUDIO STOP\\] unknown audio entry: 00000032");
  // This entry is in the table under its own name but is not served. The stop gives that name and
  // its guest address, 0x00401000 + 16 x 6.
  EXPECT_EXIT(
      {
        const uint32_t ds = device();
        plov_rig_call_stdcall(thunk<6>, {ds, SCRATCH});
      },
      ::testing::ExitedWithCode(2), "\\[PILOT AUDIO STOP\\] IDirectSound_GetSpeakerConfig: 00401060");
  // No buffer was ever created at 0x1234, so the call stops the process instead of returning an
  // error code to the guest.
  EXPECT_EXIT(plov_rig_call_stdcall(thunk<16>, {0x1234, 0, 0, 0}), ::testing::ExitedWithCode(2),
              "\\[PILOT AUDIO STOP\\] unowned audio buffer: 00001234");
}

}  // namespace
