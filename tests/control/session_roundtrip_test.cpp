// Record a multi-threaded run, replay it, and damage its journals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session_journal_format.h"
#include "session_test_support.h"
#include "toy_session.h"

namespace {

// A recorded session shared by the tests of this file (recorded once).
class RecordedToy : public recorded_session<RecordedToy> {
 public:
  // The last argument is the live seed: the recording runs with 1 and the replay with 99, so a
  // replay that matches took its values from the journal and not from its own run.
  static void record(const char* folder) { toy_session_main(folder, nullptr, test_identity(), 1); }
  static void replay(const char* folder) { toy_session_main(nullptr, folder, test_identity(), 99); }
};

TEST_F(RecordedToy, RecordingIsCompleteAndEveryJournalIsValidGzip) {
  ASSERT_EQ(record_->exit_code, 0) << record_->output;
  // The literals join into one line, so a change to any of these limits fails here: 8388608 is 8
  // MiB, 8589934592 is 8 GiB and 68719476736 is 64 GiB.
  EXPECT_NE(record_->output.find("[SESSION REPLAY] mode=record format=2 compression=gzip "
                                 "queue_bytes=8388608 storage_bytes=8589934592 "
                                 "expanded_bytes=68719476736\n"),
            std::string::npos);
  auto final_lines = lines_with(record_->output, "[SESSION REPLAY FINAL]");
  ASSERT_EQ(final_lines.size(), 1u);
  EXPECT_NE(final_lines[0].find("complete=1"), std::string::npos) << final_lines[0];

  // list_dir sorts by name, and eight lower-case hexadecimal digits sort in the order of their
  // numbers, so this list has to stay in ascending order. The comparison is exact: a missing
  // journal fails it, and so does a file too many.
  std::vector<std::string> expected = {"actor-00000000.znt", "actor-00000001.znt", "actor-00000002.znt",
                                       "actor-00000003.znt", "actor-00000043.znt", "actor-00000044.znt",
                                       "actor-fffe0000.znt", "actor-ffff0002.znt", "actor-fffffffe.znt"};
  EXPECT_EQ(list_dir(dir_->path), expected);
  for (const std::string& name : list_dir(dir_->path)) {
    std::string out;
    EXPECT_EQ(run_shell("gzip -t '" + dir_->file(name) + "'", &out), 0) << name << out;
    struct stat st;
    ASSERT_EQ(::stat(dir_->file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(RecordedToy, IndependentReaderAgreesOnFoldingLocksAndTurns) {
  auto records = dump_session(dir_->path, test_identity());
  ASSERT_FALSE(records.empty());
  // The three counters are checked after the loop, because the expectations inside it prove
  // nothing when no record reaches their branch.
  size_t folded = 0, locks = 0, turns = 0;
  for (const dumped_record& r : records) {
    if (r.journal == 0xFFFE0000u) {
      // Completions 0x10000 and 0x10001 alternate in one shared sequence.
      EXPECT_EQ(r.folded, 0x10000u + r.sequence % 2);
      ++folded;
    } else {
      EXPECT_EQ(r.folded, 0u);
    }
    // The payload names an owner as a little-endian 32-bit value, so 43000000 is actor 0x43 and
    // 44000000 is 0x44, the two whose journals stand in the list of the test above.
    if (r.journal == 0xFFFF0002u) {
      EXPECT_EQ(r.tag, pilot_tag_owner_lock);
      EXPECT_EQ(r.argument, 2u);
      EXPECT_EQ(r.length, 4u);
      EXPECT_TRUE(r.payload_hex == "43000000" || r.payload_hex == "44000000") << r.payload_hex;
      ++locks;
    }
    if (r.journal == pilot_journal_turns) {
      EXPECT_EQ(r.tag, pilot_tag_turn);
      EXPECT_EQ(r.length, 24u);
      ++turns;
    }
  }
  EXPECT_EQ(folded, 8u);
  EXPECT_EQ(locks, 40u);
  EXPECT_EQ(turns, 1u + 3 * 6 + 1);  // start, every period, the final turn
}

TEST_F(RecordedToy, ReplayReproducesTheRunWithOtherLiveValues) {
  ASSERT_EQ(record_->exit_code, 0) << record_->output;
  child_result replay = replay_copy([](const temp_dir&) {});
  ASSERT_EQ(replay.exit_code, 0) << replay.output;
  EXPECT_NE(replay.output.find("[SESSION REPLAY VERIFIED] terminal boundary and all observations match\n"),
            std::string::npos);
  // Same turns, same digests, same lock order although the live seed differs.
  EXPECT_EQ(lines_with(replay.output, "[TOY]"), lines_with(record_->output, "[TOY]"));
  // The same program live with that seed computes something else.
  child_result live = run_in_child([] { toy_session_main(nullptr, nullptr, test_identity(), 99); });
  // Without this difference the equality above would prove little: it shows that the seed does
  // reach the guest lines, so equal lines in the replay come from the journal.
  EXPECT_NE(lines_with(live.output, "[TOY] guest="), lines_with(record_->output, "[TOY] guest="));
}

// One way to spoil a recording and what the replay must say about it. The last two fields may be
// left out of a case: without a refused file the test demands that no file is refused, and without
// a problem only the refused name is compared.
struct damage_case {
  const char* name;
  // Runs in the test process on a copy of the recording, before the replay is forked. It returns
  // void, which gtest's ASSERT macros need, and a failing ASSERT leaves only this function, not
  // the test.
  std::function<void(const temp_dir&)> damage;
  const char* divergence;         // expected text of the divergence line
  const char* refused = nullptr;  // the file the replay names as refused, if any
  const char* problem = nullptr;  // what the refusal says of it (any text when null)
};

// gtest finds this by argument-dependent lookup and prints the case's name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

// Inherits the static folder and result behind RecordedToy. gtest runs SetUpTestSuite and
// TearDownTestSuite for each suite and ends one suite before it starts the next, so the damage
// cases get a recording of their own; no case changes it, since replay_copy works on copies.
class DamagedJournal : public RecordedToy, public ::testing::WithParamInterface<damage_case> {};

// A damaged or foreign file is refused by name before the first turn (the
// divergence comes from no actor); damage that only the run itself can see
// diverges where the run meets it.
TEST_P(DamagedJournal, ReplayExitsWithTheDivergenceLine) {
  child_result replay = replay_copy(GetParam().damage);
  // Status 3 belongs to the divergence; a child killed by a signal would give -1, and one that
  // returned normally 0.
  EXPECT_EQ(replay.exit_code, 3) << replay.output;
  auto lines = lines_with(replay.output, "[SESSION REPLAY DIVERGENCE] actor=");
  ASSERT_EQ(lines.size(), 1u) << replay.output;
  EXPECT_NE(lines[0].find(GetParam().divergence), std::string::npos) << lines[0];
  EXPECT_EQ(replay.output.find("[SESSION REPLAY VERIFIED]"), std::string::npos);
  const auto refused = lines_with(replay.output, "[SESSION REPLAY REFUSED]");
  if (GetParam().refused) {
    ASSERT_EQ(refused.size(), 1u) << replay.output;
    // The comparison includes the text behind the name, so a refused file whose name merely starts
    // with the expected one does not pass.
    const std::string named = std::string("[SESSION REPLAY REFUSED] file=") + GetParam().refused + " problem=";
    EXPECT_EQ(refused[0].substr(0, named.size()), named) << replay.output;
    if (GetParam().problem) EXPECT_EQ(refused[0].substr(named.size()), GetParam().problem) << replay.output;
  } else {
    EXPECT_TRUE(refused.empty()) << replay.output;
  }
}

// Cuts a journal file's compressed bytes to `keep`, as a recording killed
// before its writer closed the file leaves it.
void tear(const std::string& path, size_t keep) {
  std::string raw = read_file(path);
  // Keeping the full size would damage nothing and the case would replay an intact journal. Zero
  // is allowed and leaves an empty file.
  ASSERT_LT(keep, raw.size());
  raw.resize(keep);
  write_file(path, raw);
}

// gzip's own verdict on a journal file: its exit status of "gzip -t".
int gzip_test(const std::string& path) { return run_shell("gzip -t '" + path + "' 2>/dev/null"); }

const std::string guest1 = "actor-00000001.znt";
const std::string guest2 = "actor-00000002.znt";

// Offsets into an unzipped journal: a file header of 48 bytes, whose last 32 hold the executable's
// identity, then records without padding, each a 32-byte header and its payload. In a record
// header the sequence is at 0, the tag at 8, the payload length at 12 and the CRC-32 at 24. So 48
// + 32 = 80 is the first payload byte of record 0, and 16 + 31 = 47 the last identity byte. A
// stale CRC gets the file refused before the run; a CRC that is fixed up passes that check.
INSTANTIATE_TEST_SUITE_P(
    Journals, DamagedJournal,
    ::testing::Values(
        damage_case{"PayloadByte",
                    [](const temp_dir& d) { edit_journal(d.file(guest1), [](std::string& r) { r[48 + 32] ^= 0x01; }); },
                    "actor=ffffffff sequence=0 reason=observation checksum/truncation", "actor-00000001.znt",
                    "record 0 fails its CRC-32"},
        damage_case{"StoredCrcBit",
                    [](const temp_dir& d) { edit_journal(d.file(guest1), [](std::string& r) { r[48 + 24] ^= 0x01; }); },
                    "actor=ffffffff sequence=0 reason=observation checksum/truncation", "actor-00000001.znt",
                    "record 0 fails its CRC-32"},
        damage_case{"TurnDigest",
                    [](const temp_dir& d) {
                      // Second turn record, last digest byte; the CRC is fixed up so
                      // that only the digest comparison can catch it.
                      edit_journal(d.file("actor-fffffffe.znt"), [](std::string& r) {
                        // A turn record takes 32 + 24 = 56 bytes, so the second starts at 48 + 56
                        // = 104, and the byte changed next is 104 + 32 + 23 = 159, the last of its
                        // payload.
                        size_t rec = 48 + 56;
                        r[rec + 32 + 23] ^= 0x01;
                        uint8_t* h = reinterpret_cast<uint8_t*>(&r[rec]);
                        // Must follow the change, as the CRC covers the payload; with a stale CRC
                        // the file would be refused before any turn is compared.
                        pilot_put_u32(h + 24, pilot_record_crc(h, h + 32, 24));
                      });
                    },
                    "reason=CPU/device turn or state digest differs"},
        damage_case{"RecordTag",
                    [](const temp_dir& d) {
                      // The CRC is fixed up: only the run can see that it asks for another tag.
                      edit_journal(d.file(guest1), [](std::string& r) {
                        uint8_t* h = reinterpret_cast<uint8_t*>(&r[48]);
                        // The CRC covers the tag too: RecordTagWithoutItsCrc flips the same bit,
                        // leaves the CRC alone and is refused before the run.
                        h[8] ^= 0x04;
                        pilot_put_u32(h + 24, pilot_record_crc(h, h + 32, pilot_get_u32(h + 12)));
                      });
                    },
                    "actor=00000001 sequence=0 reason=observation sequence/tag/argument/size mismatch"},
        damage_case{"RecordTagWithoutItsCrc",
                    [](const temp_dir& d) { edit_journal(d.file(guest1), [](std::string& r) { r[48 + 8] ^= 0x04; }); },
                    "actor=ffffffff sequence=0 reason=observation checksum/truncation", "actor-00000001.znt",
                    "record 0 fails its CRC-32"},
        damage_case{"SequenceSkipped",
                    [](const temp_dir& d) {
                      // Second clock record of guest 1 claims sequence 5, CRC fixed up.
                      edit_journal(d.file(guest1), [](std::string& r) {
                        // Record 0 has an 8-byte payload and takes 32 + 8 = 40 bytes, so record 1
                        // starts at 48 + 40 = 88.
                        uint8_t* h = reinterpret_cast<uint8_t*>(&r[48 + 40]);
                        // Sequences count up from 0 without gaps, so 5 stands where 1 is due. The
                        // divergence line gives the sequence that was due, the refusal the one
                        // found.
                        pilot_put_u64(h, 5);
                        pilot_put_u32(h + 24, pilot_record_crc(h, h + 32, 8));
                      });
                    },
                    "actor=ffffffff sequence=1 reason=observation sequence/tag/argument/size mismatch",
                    "actor-00000001.znt", "record 1 claims sequence 5"},
        damage_case{
            "TruncatedRecordHeader",
            [](const temp_dir& d) { edit_journal(d.file(guest1), [](std::string& r) { r.resize(48 + 40 + 10); }); },
            "actor=ffffffff sequence=1 reason=incomplete observation header", "actor-00000001.znt",
            "the journal ends inside the header of record 1"},
        damage_case{"TornStream", [](const temp_dir& d) { tear(d.file(guest1), read_file(d.file(guest1)).size() / 2); },
                    "actor=ffffffff sequence=4 reason=actor journal truncated", "actor-00000001.znt",
                    "the compressed stream stops before its end (the recording was cut off)"},
        damage_case{"TornWithinTheHeader", [](const temp_dir& d) { tear(d.file(guest1), 14); },
                    "actor=ffffffff sequence=0 reason=actor journal truncated", "actor-00000001.znt"},
        damage_case{"EmptyJournal", [](const temp_dir& d) { tear(d.file(guest1), 0); },
                    "actor=ffffffff sequence=0 reason=actor journal truncated", "actor-00000001.znt", "an empty file"},
        damage_case{"TrailerCut",
                    [](const temp_dir& d) {
                      // Every record is whole; the gzip trailer (CRC and size) is gone.
                      tear(d.file("actor-fffffffe.znt"), read_file(d.file("actor-fffffffe.znt")).size() - 8);
                    },
                    "reason=actor journal truncated", "actor-fffffffe.znt",
                    "the compressed stream stops before its end (the recording was cut off)"},
        damage_case{"PlainFileNotGzip",
                    [](const temp_dir& d) {
                      std::string raw;
                      ASSERT_EQ(run_shell("gzip -dc '" + d.file(guest1) + "'", &raw), 0);
                      // The content is still a correct journal; only the gzip wrapping is missing,
                      // which is what the replay has to notice.
                      write_file(d.file(guest1), raw);
                    },
                    "actor=ffffffff sequence=0 reason=actor identity/header mismatch", "actor-00000001.znt",
                    "not gzip data"},
        damage_case{"OtherActorsFile", [](const temp_dir& d) { write_file(d.file(guest1), read_file(d.file(guest2))); },
                    "actor=ffffffff sequence=0 reason=actor identity/header mismatch", "actor-00000001.znt",
                    "holds journal 00000002, not 00000001"},
        damage_case{"OtherExecutable",
                    [](const temp_dir& d) { edit_journal(d.file(guest1), [](std::string& r) { r[16 + 31] ^= 0x01; }); },
                    "actor=ffffffff sequence=0 reason=actor identity/header mismatch", "actor-00000001.znt",
                    "recorded by another executable"},
        damage_case{"CompressedBitFlipped",
                    [](const temp_dir& d) {
                      std::string raw = read_file(d.file(guest1));
                      // The flip is made in the compressed bytes, since edit_journal would zip a
                      // change into a stream that is valid again. Where a decoder stumbles over it
                      // depends on the data, so the case expects only the actor and the file name.
                      raw[raw.size() / 2] ^= 0x10;
                      write_file(d.file(guest1), raw);
                      ASSERT_NE(gzip_test(d.file(guest1)), 0) << "gzip takes the damaged stream as whole";
                    },
                    "actor=ffffffff", "actor-00000001.znt"},
        damage_case{"BytesAppended",
                    [](const temp_dir& d) {
                      write_file(d.file(guest1), read_file(d.file(guest1)) + "appended\n");
                      ASSERT_NE(gzip_test(d.file(guest1)), 0) << "gzip ignores the appended bytes silently";
                    },
                    "actor=ffffffff sequence=0 reason=unexpected actor journal file", "actor-00000001.znt",
                    "bytes behind the end of its compressed stream"},
        damage_case{"SecondStreamAppended",
                    [](const temp_dir& d) {
                      // gzip reads the two as one; the journal writer never writes a second stream.
                      write_file(d.file(guest1), read_file(d.file(guest1)) + read_file(d.file(guest2)));
                      // Concatenated gzip streams are valid by the format, so gzip's own test
                      // passes here and the refusal has to come from the replay's stricter rule.
                      ASSERT_EQ(gzip_test(d.file(guest1)), 0);
                    },
                    "actor=ffffffff sequence=0 reason=unexpected actor journal file", "actor-00000001.znt",
                    "bytes behind the end of its compressed stream"},
        damage_case{"ExtraJournalCopied",
                    [](const temp_dir& d) { write_file(d.file("actor-00000009.znt"), read_file(d.file(guest2))); },
                    "actor=ffffffff sequence=0 reason=actor identity/header mismatch", "actor-00000009.znt",
                    "holds journal 00000002, not 00000009"},
        damage_case{"JournalNoActorWrites",
                    [](const temp_dir& d) { write_file(d.file("actor-00010000.znt"), read_file(d.file(guest2))); },
                    "actor=ffffffff sequence=0 reason=unexpected actor journal file", "actor-00010000.znt",
                    "no actor writes this journal"},
        damage_case{"Subfolder",
                    [](const temp_dir& d) { ASSERT_EQ(::mkdir(d.file("actor-00000009.znt").c_str(), 0700), 0); },
                    "actor=ffffffff sequence=0 reason=unexpected actor journal file", "actor-00000009.znt", "a folder"},
        damage_case{"Fifo",
                    [](const temp_dir& d) { ASSERT_EQ(::mkfifo(d.file("actor-00000009.znt").c_str(), 0600), 0); },
                    "actor=ffffffff sequence=0 reason=unexpected actor journal file", "actor-00000009.znt",
                    "not a regular file"},
        damage_case{
            "SymbolicLink",
            [](const temp_dir& d) { ASSERT_EQ(::symlink(guest2.c_str(), d.file("actor-00000009.znt").c_str()), 0); },
            "actor=ffffffff sequence=0 reason=unexpected actor journal file", "actor-00000009.znt", "a symbolic link"},
        damage_case{"ExtraFile", [](const temp_dir& d) { write_file(d.file("notes.txt"), "x"); },
                    "actor=ffffffff sequence=0 reason=unexpected actor journal file", "notes.txt",
                    "not named as a journal (actor-, 8 hexadecimal digits, .znt)"},
        damage_case{"ExtraFileWithALineBreak", [](const temp_dir& d) { write_file(d.file("a\nb\\c"), "x"); },
                    "reason=unexpected actor journal file", "a\\x0ab\\x5cc"},
        damage_case{"UpperCaseName", [](const temp_dir& d) { write_file(d.file("actor-0000004A.znt"), "x"); },
                    "actor=ffffffff sequence=0 reason=invalid actor journal name", "actor-0000004A.znt",
                    "journal names hold lower-case hexadecimal digits"},
        damage_case{"LockOrder",
                    [](const temp_dir& d) {
                      // Swap the first two different owners of the audio lock.
                      edit_journal(d.file("actor-ffff0002.znt"), [](std::string& r) {
                        // A lock record takes 32 + 4 = 36 bytes, so b starts at the second one, 48
                        // + 36 = 84. The walk compares the low byte of the owner, 0x43 or 0x44,
                        // and stops at the first owner other than that of record 0, so it needs
                        // both owners in the recording.
                        size_t a = 48, b = 48 + 36;
                        while (r[b + 32] == r[a + 32]) b += 36;
                        // Only the owners trade places. Sequences, tags and lengths stay as they
                        // were, so with both CRCs renewed the journal passes the checks made
                        // before the run, and the change shows up only in the evidence.
                        std::swap(r[a + 32], r[b + 32]);
                        for (size_t rec : {a, b}) {
                          uint8_t* h = reinterpret_cast<uint8_t*>(&r[rec]);
                          pilot_put_u32(h + 24, pilot_record_crc(h, h + 32, 4));
                        }
                      });
                    },
                    "reason=simulation evidence differs"}),
    [](const ::testing::TestParamInfo<damage_case>& info) { return std::string(info.param.name); });

}  // namespace
