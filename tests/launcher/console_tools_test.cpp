// Console tools: staged requests, host responses with their gallery and
// preview files, the choice files and the kernel-dump check.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

#include "catalog.h"
#include "console_tools.h"
#include "launcher_test_support.h"

namespace {

using namespace launcher_test;
using launcher::encode_launcher_field;

// Plays both sides of the exchange between the console tools and their host in a scratch folder.
// The tools are called through the function slots of the record that wire_console_tools fills,
// with the user pointer stored there. A stage call writes a request into folder x and marks it
// pending; respond() then writes the host's answer and artwork files and lets the tools read them,
// which clears the pending mark whether the answer is accepted or refused. The choice files and
// the kernel-dump check work without this exchange.
class ConsoleTools : public ScratchTest {
 protected:
  // The scratch folder has to exist first, because the catalog text contains paths inside it.
  // Folder x is created here but boot is not, so a test that saves the boot choice creates it.
  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directories(path("x"));
    catalog_ = launcher::parse_launcher_catalog(
        "plov-launcher 1\ntitle 4b -\nidentity " + std::string(64, 'a') + "\nsetup 1 " +
        encode_launcher_field("/k.bin") + "\nconsole 1 0 " + encode_launcher_field("/e.bin") + " " +
        encode_launcher_field("/s") + " " + encode_launcher_field(path("console.choice")) + "\nboot 1 " +
        encode_launcher_field("/bk.bin") + " - " + encode_launcher_field(path("boot/boot.choice")) + "\nimage-import " +
        encode_launcher_field(path("x")) + "\nend\n");
    // Has to run before the user pointer is read below, and before any slot is called.
    launcher::wire_console_tools(*catalog_);
    t_ = catalog_->tools.get();
    u_ = t_->user;
  }
  // Writes a response and the files it names, then lets the tools read it.
  void respond(const std::string& response, const std::string& script = "") {
    // The script runs inside x and writes the artwork first, so the files are there when the
    // response that names them is read.
    if (!script.empty()) py("import os\nos.chdir('x')\n" + script);
    write_text(path("x/response"), response);
    t_->read_image_import_result(u_);
  }
  // An ASSERT in a helper leaves only the helper, so after a failure here the calling test still
  // goes on.
  void stage_load(uint32_t slot = 3) {
    ASSERT_EQ(t_->stage_saved_design_request(u_, "/g.xbe", "load", slot, std::string(64, 'c').c_str()), 1)
        << t_->status;
  }

  // Owns the tools record; t_ is a plain pointer into it and is valid only as long as the catalog.
  std::unique_ptr<launcher::LauncherCatalog> catalog_;
  launcher::QuorvinConsoleTools* t_ = nullptr;
  void* u_ = nullptr;
};

TEST_F(ConsoleTools, StagedRequestsAppearWholeUnderTheirFinalName) {
  // Two by three pixels at four bytes each: 24 bytes, the length expected of pixels.rgba below.
  std::vector<unsigned char> pixels(2 * 3 * 4, 7);
  ASSERT_EQ(t_->stage_artwork_import_request(u_, "/g.xbe", "/art.png", 2, 1, 4, pixels.data(), 2, 3), 1);
  EXPECT_STREQ(t_->status, "Installing graffiti... Please wait.");
  EXPECT_EQ(read_text(path("x/request")),
            "quorvin-image-import 1\naction install\ngame " + encode_launcher_field("/g.xbe") + "\nsource " +
                encode_launcher_field("/art.png") + "\nsize 2\nfit 1\ndensity 4\nwidth 2\nheight 3\nend\n");
  EXPECT_EQ(read_text(path("x/pixels.rgba")), std::string(24, '\7'));
  EXPECT_FALSE(fs::exists(path("x/request.tmp")));
  // While the answer is awaited, no second request is staged.
  fs::remove(path("x/request"));
  // The request file is gone by now, so this refusal shows that the pending mark is kept in the
  // tools and does not depend on the file. It also means that a new request file could come only
  // from these calls.
  EXPECT_EQ(t_->stage_artwork_import_request(u_, "/g.xbe", nullptr, 0, 0, 1, nullptr, 0, 0), 0);
  EXPECT_STREQ(t_->status, "Invalid or pending graffiti import");
  EXPECT_EQ(t_->stage_saved_design_request(u_, "/g.xbe", "load", 1, std::string(64, 'c').c_str()), 0);
  EXPECT_STREQ(t_->status, "Invalid saved design selection");
  EXPECT_FALSE(fs::exists(path("x/request")));
}

TEST_F(ConsoleTools, RefusesBadRequests) {
  const std::string sha(64, 'c');
  // Enough for one row of 8192 pixels. The case with 2049 rows claims far more than that, so it
  // has to be refused from its dimensions, before any pixel is read.
  std::vector<unsigned char> pixels(8192 * 4, 0);
  auto art = [&](const char* game, int size, int fit, int w, int h) {
    return t_->stage_artwork_import_request(u_, game, "/a", size, fit, 1, pixels.data(), w, h);
  };
  auto design = [&](const char* action, uint32_t slot, const std::string& digest) {
    return t_->stage_saved_design_request(u_, "/g", action, slot, digest.c_str());
  };
  // The pixel case sits just over a limit of 16,777,216 pixels at most: 8192 x 2049 is 16,785,408.
  // Digests have to be 64 lower-case hex digits, so one digit fewer and upper case both fail.
  struct {
    const char* name;
    std::function<int()> stage;
    const char* status;
  } cases[] = {
      {"no game", [&] { return art("", 0, 0, 1, 1); }, "Choose your game before importing graffiti"},
      {"too many pixels", [&] { return art("/g", 0, 0, 8192, 2049); }, "Invalid or pending graffiti import"},
      {"width 0", [&] { return art("/g", 0, 0, 0, 1); }, "Invalid or pending graffiti import"},
      {"size class", [&] { return art("/g", 5, 0, 1, 1); }, "Invalid or pending graffiti import"},
      {"fit", [&] { return art("/g", 0, 3, 1, 1); }, "Invalid or pending graffiti import"},
      {"slot 28", [&] { return design("load", 28, sha); }, "Invalid saved design selection"},
      {"upper sha", [&] { return design("load", 1, std::string(64, 'C')); }, "Invalid saved design selection"},
      {"short sha", [&] { return design("load", 1, std::string(63, 'c')); }, "Invalid saved design selection"},
      {"action", [&] { return design("copy", 1, sha); }, "Invalid saved design selection"},
  };
  for (const auto& c : cases) {
    // Cleared so that the text compared below comes from this call and not from the case before.
    t_->status[0] = '\0';
    EXPECT_EQ(c.stage(), 0) << c.name;
    EXPECT_STREQ(t_->status, c.status) << c.name;
  }
  EXPECT_FALSE(fs::exists(path("x/request")));
  EXPECT_FALSE(fs::exists(path("x/pixels.rgba")));
  // A missing exchange folder is reported, not half-staged.
  fs::remove_all(path("x"));
  // The selection itself is valid, so the failure comes from writing. The pending mark has to stay
  // 0, or later requests would be blocked by one that was never sent.
  EXPECT_EQ(t_->stage_saved_design_request(u_, "/g", "delete", 1, sha.c_str()), 0);
  EXPECT_STREQ(t_->status, "Cannot stage saved design request");
  EXPECT_EQ(t_->request_pending, 0);
}

TEST_F(ConsoleTools, ReadsAResponseWithItsGalleryAndPreview) {
  stage_load();
  EXPECT_STREQ(t_->status, "Loading full-size artwork...");
  // The host may take its time, so reading without a response present changes nothing and can be
  // repeated.
  t_->read_image_import_result(u_);  // no response yet: still pending
  EXPECT_EQ(t_->request_pending, 1);
  // The gallery comes with the preview because a preview is matched against the gallery's design
  // for that slot, here by the shared digest s3. The unknown future field is passed over, which
  // lets a host send fields the tools do not know.
  respond("quorvin-image-result 1\nslots 25\nstatus " + encode_launcher_field("Loaded") + "\ncapacity " +
              encode_launcher_field("3 free") + "\nlocked 1\ngallery 1\npreview 3\nfuture 9\nend\n",
          R"(s3 = bytes(range(32)); s5 = bytes(32)
write('gallery.bin', gallery([dict(slot=3, sha=s3, tw=2, th=1, thumb=b'\1\2\3\4\5\6\7\x08', flag=1, detail=4),
                              dict(slot=5, sha=s5, width=4096, height=1024)]))
write('preview.bin', preview(3, 2, 2, s3, pixels=bytes(range(16)))))");
  EXPECT_EQ(t_->request_pending, 0);
  // An accepted response is removed, so it cannot be read again as the answer to a later request.
  EXPECT_FALSE(fs::exists(path("x/response")));
  EXPECT_EQ(t_->slot_count, 25);
  EXPECT_STREQ(t_->status, "Loaded");
  EXPECT_STREQ(t_->capacity, "3 free");
  EXPECT_EQ(t_->locked, 1u);
  EXPECT_EQ(t_->design_count, 2u);
  EXPECT_EQ(t_->gallery_loaded, 1);
  EXPECT_EQ(t_->gallery_generation, 1u);
  EXPECT_EQ(t_->artwork_generation, 2u);
  launcher::SavedDesign d;
  // Designs are looked up by position, not by slot: position 0 is slot 3 and position 1 is slot 5.
  // Position 2 is past the end and gives 0.
  ASSERT_EQ(t_->console_tools_design_info(u_, 0, &d), 1);
  EXPECT_EQ(d.slot, 3u);
  EXPECT_EQ(d.detail, 4u);
  EXPECT_EQ(d.flag, 1);
  // The digest arrives as raw bytes and is handed out as hex text: bytes 0, 1, 2, 3 become
  // 00010203.
  EXPECT_EQ(std::string(d.sha256).substr(0, 8), "00010203");
  ASSERT_NE(d.thumbnail, nullptr);
  // The last byte of a 2 x 1 thumbnail at four bytes a pixel: index 7 holds the value 8.
  EXPECT_EQ(d.thumbnail[7], 8);
  ASSERT_EQ(t_->console_tools_design_info(u_, 1, &d), 1);
  // A design without a thumbnail gives null, so callers have to check before drawing it.
  EXPECT_EQ(d.thumbnail, nullptr);
  EXPECT_EQ(t_->console_tools_design_info(u_, 2, &d), 0);
  EXPECT_EQ(t_->console_tools_design_info(u_, 0, nullptr), 0);
  int w = 0, h = 0;
  const uint8_t* pixels = t_->console_tools_gallery_state(u_, &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // Two by two pixels make 16 bytes counting from 0, so the last one is 15.
  EXPECT_EQ(pixels[15], 15);
  EXPECT_EQ(t_->preview_slot, 3);

  // A preview of -1 loads none; a preview naming a design that is not in the
  // gallery asks for a refresh and keeps the list.
  stage_load();
  // This response has no end line and is still accepted. The preview loaded earlier stays, hence
  // slot 3 below.
  respond("quorvin-image-result 1\npreview -1\n");
  EXPECT_EQ(t_->preview_slot, 3);
  stage_load(5);
  // Slot 5 is in the gallery, but this preview carries a different digest, so it belongs to
  // artwork the list does not describe.
  respond("quorvin-image-result 1\npreview 5\nend\n", "write('preview.bin', preview(5, 1, 1, bytes([9] * 32)))");
  EXPECT_STREQ(t_->status, "Saved artwork changed. Refresh the gallery.");
  EXPECT_EQ(t_->design_count, 2u);
  EXPECT_EQ(t_->request_pending, 0);
}

TEST_F(ConsoleTools, RefusesBrokenResponsesAndGalleries) {
  // The consumed flag tells the two stages of refusal apart. A fault in the response text itself
  // leaves the response file in place; a fault found later, in the gallery or preview file it
  // names, comes after the response has been removed.
  struct {
    const char* name;
    std::string response;
    // Python that prepares the artwork files, run before the response is written. Files from
    // earlier cases stay in x, which is why the case without a gallery deletes it first.
    std::string script;
    const char* status;
    bool consumed;
  } cases[] = {
      {"first line", "quorvin-image-result 2\nend\n", "", "Invalid image-import response", false},
      {"oversized", "quorvin-image-result 1\n" + std::string(8200, ' ') + "\n", "", "Invalid image-import response",
       false},
      {"three tokens", "quorvin-image-result 1\nslots 1 2\n", "", "Invalid image result field", false},
      {"slots 29", "quorvin-image-result 1\nslots 29\n", "", "Invalid slot count", false},
      {"slots -2", "quorvin-image-result 1\nslots -2\n", "", "Invalid slot count", false},
      {"preview 28", "quorvin-image-result 1\npreview 28\n", "", "Invalid preview slot", false},
      {"gallery missing", "quorvin-image-result 1\ngallery 1\n",
       "import os\nos.path.exists('gallery.bin') and os.remove('gallery.bin')", "Incomplete saved artwork", true},
      {"gallery magic", "quorvin-image-result 1\ngallery 1\n", "write('gallery.bin', b'PLOVGA2\\0' + bytes(4))",
       "Invalid saved design gallery", true},
      {"gallery count", "quorvin-image-result 1\ngallery 1\n",
       "write('gallery.bin', b'PLOVGA1\\0' + struct.pack('<I', 29))", "Invalid saved design count", true},
      {"slot twice", "quorvin-image-result 1\ngallery 1\n",
       "write('gallery.bin', gallery([dict(slot=3), dict(slot=3)]))", "Invalid saved design metadata", true},
      {"thumbnail 0 x 16", "quorvin-image-result 1\ngallery 1\n",
       "write('gallery.bin', gallery([dict(slot=3, tw=0, th=16)]))", "Invalid saved design metadata", true},
      {"detail 3", "quorvin-image-result 1\ngallery 1\n", "write('gallery.bin', gallery([dict(slot=3, detail=3)]))",
       "Invalid saved design metadata", true},
      {"header cut", "quorvin-image-result 1\ngallery 1\n", "write('gallery.bin', gallery([dict(slot=3)])[:40])",
       "Incomplete saved artwork", true},
      {"thumbnail cut", "quorvin-image-result 1\ngallery 1\n",
       "write('gallery.bin', gallery([dict(slot=3, tw=4, th=4)])[:-1])", "Incomplete saved design thumbnail", true},
      {"trailing bytes", "quorvin-image-result 1\ngallery 1\n", "write('gallery.bin', gallery([dict(slot=3)]) + b'x')",
       "Invalid saved design gallery length", true},
      {"gallery oversized", "quorvin-image-result 1\ngallery 1\n", "write('gallery.bin', bytes(2 * 1024 * 1024 + 1))",
       "Oversized saved artwork", true},
      {"preview magic", "quorvin-image-result 1\npreview 3\n", "write('preview.bin', b'PLOVGPX\\0' + bytes(60))",
       "Invalid saved artwork preview", true},
      {"preview slot", "quorvin-image-result 1\npreview 3\n", "write('preview.bin', preview(4, 1, 1, bytes(32)))",
       "Invalid saved artwork preview", true},
      {"preview length", "quorvin-image-result 1\npreview 3\n",
       "write('preview.bin', preview(3, 1, 1, bytes(32))[:-1] + b'')", "Saved artwork changed. Refresh the gallery.",
       true},
  };
  for (const auto& c : cases) {
    // Clears what a case that did not consume its response left behind.
    fs::remove(path("x/response"));
    // Works in each round only because the refusal before it has cleared the pending mark.
    stage_load();
    respond(c.response, c.script);
    EXPECT_STREQ(t_->status, c.status) << c.name;
    EXPECT_EQ(t_->request_pending, 0) << c.name;
    EXPECT_EQ(fs::exists(path("x/response")), !c.consumed) << c.name;
    // A refused gallery must not count as loaded, even when its first entries were readable.
    EXPECT_EQ(t_->gallery_loaded, 0) << c.name;
  }
}

TEST_F(ConsoleTools, ChoiceFilesReplaceTheOldOnesAndRefuseLinkedFolders) {
  write_text(path("console.choice"), "old");
  t_->save_console_choice(u_);
  // The catalog's console record names no disk image, so hdd is written as a dash, the encoded
  // form of an empty field.
  EXPECT_EQ(read_text(path("console.choice")),
            "quorvin-console-choice 2\nacknowledged 1\nkernel " + encode_launcher_field("/k.bin") + "\neeprom " +
                encode_launcher_field("/e.bin") + "\nstorage " + encode_launcher_field("/s") + "\nhdd -\nend\n");
  EXPECT_FALSE(fs::exists(path("console.choice.tmp")));

  fs::create_directories(path("boot"));
  t_->save_boot_choice(u_);
  // The boot choice reports its result as text in boot_status, for success and failure alike.
  EXPECT_STREQ(t_->boot_status, "Saved. Startup data is checked when you launch.");
  EXPECT_EQ(read_text(path("boot/boot.choice")),
            "quorvin-boot-choice 1\nenabled 1\nkernel " + encode_launcher_field("/bk.bin") + "\nend\n");

  // A temporary file that is already there makes the save fail, instead of being written over.
  write_text(path("boot/boot.choice.tmp"), "someone else's");
  t_->save_boot_choice(u_);
  EXPECT_STREQ(t_->boot_status, "Startup settings could not be saved. Your console identity and saves are unchanged.");
  fs::remove(path("boot/boot.choice.tmp"));

  // The path to the boot folder stays the same but now leads through a symbolic link.
  fs::rename(path("boot"), path("real"));
  fs::create_directory_symlink(path("real"), path("boot"));
  // Removed so that the file can be there afterwards only if the save followed the link.
  fs::remove(path("real/boot.choice"));
  t_->save_boot_choice(u_);
  EXPECT_STREQ(t_->boot_status, "Startup settings could not be saved. Your console identity and saves are unchanged.");
  EXPECT_FALSE(fs::exists(path("real/boot.choice")));

  // The path is changed after wiring and still takes effect, so it is looked up at the time of the
  // save.
  catalog_->console_choice_path = path("none/console.choice");
  // Unlike the boot choice, a failed console save throws, and the caller has to catch it.
  EXPECT_THROW(t_->save_console_choice(u_), std::runtime_error);
}

// Reads what a writer sends through the FIFO at `path`, on its own thread.
class FifoReader {
 public:
  // Opening a FIFO for reading waits for a writer, and a writer in turn needs a reader, so one
  // thread could not do both. The thread reads until the writer closes its end.
  explicit FifoReader(const fs::path& path)
      : thread_([this, path] {
          std::ifstream in(path, std::ios::binary);
          text_.assign(std::istreambuf_iterator<char>(in), {});
        }) {}
  // The join comes first, so text_ is complete and no longer being written when it is returned.
  // Call it exactly once: a second join throws, and destroying a thread that was never joined ends
  // the program.
  std::string text() {
    thread_.join();
    return text_;
  }

 private:
  // Stays above thread_, because members are initialised in declaration order and the thread
  // writes to this string as soon as it starts.
  std::string text_;
  std::thread thread_;
};

TEST_F(ConsoleTools, FifosAreWrittenThroughAndNeverReadAsFiles) {
  // Host files that are FIFOs: reading them would wait for a writer forever;
  // they are refused at once and stay where they are.
  ASSERT_EQ(mkfifo(path("x/response").c_str(), 0600), 0);
  stage_load();
  // Nobody writes to the FIFO, so a read that waited would hang the test here.
  t_->read_image_import_result(u_);
  EXPECT_STREQ(t_->status, "Invalid image-import response");
  // The refusal ends the request, although the FIFO is still in place and has to be removed by
  // hand.
  EXPECT_EQ(t_->request_pending, 0);
  fs::remove(path("x/response"));
  ASSERT_EQ(mkfifo(path("x/gallery.bin").c_str(), 0600), 0);
  fs::remove(path("x/request"));
  stage_load();
  respond("quorvin-image-result 1\ngallery 1\n");
  EXPECT_STREQ(t_->status, "Incomplete saved artwork");
  EXPECT_TRUE(fs::is_fifo(path("x/gallery.bin")));
  ASSERT_EQ(mkfifo(path("kernel.fifo").c_str(), 0600), 0);
  launcher::BiosInfo info;
  // Returning 1 means only that info was filled in; whether the file can be used is in
  // info.usable.
  ASSERT_EQ(launcher::check_kernel_dump_selection(path("kernel.fifo").c_str(), &info), 1);
  EXPECT_EQ(info.usable, 0);

  // Files the host reads that it made FIFOs: the text goes through the pipe
  // and the node is not replaced by a rename.
  fs::remove(path("x/request"));
  ASSERT_EQ(mkfifo(path("x/request").c_str(), 0600), 0);
  // Started before the stage call, so that a reader is there to take the text.
  FifoReader request(path("x/request"));
  ASSERT_EQ(t_->stage_saved_design_request(u_, "/g.xbe", "delete", 2, std::string(64, 'c').c_str()), 1) << t_->status;
  EXPECT_EQ(request.text(), "quorvin-image-import 1\naction delete\ngame " + encode_launcher_field("/g.xbe") +
                                "\nslot 2\nsha " + std::string(64, 'c') + "\nend\n");
  // A rename onto this path would have put a regular file in place of the FIFO.
  EXPECT_TRUE(fs::is_fifo(path("x/request")));
  ASSERT_EQ(mkfifo(path("console.choice").c_str(), 0600), 0);
  FifoReader choice(path("console.choice"));
  t_->save_console_choice(u_);
  // The first 25 characters are the opening line including its newline.
  EXPECT_EQ(choice.text().substr(0, 25), "quorvin-console-choice 2\n");
  EXPECT_TRUE(fs::is_fifo(path("console.choice")));
  fs::create_directories(path("boot"));
  ASSERT_EQ(mkfifo(path("boot/boot.choice").c_str(), 0600), 0);
  FifoReader boot(path("boot/boot.choice"));
  t_->save_boot_choice(u_);
  EXPECT_EQ(boot.text(), "quorvin-boot-choice 1\nenabled 1\nkernel " + encode_launcher_field("/bk.bin") + "\nend\n");
  EXPECT_STREQ(t_->boot_status, "Saved. Startup data is checked when you launch.");
  EXPECT_TRUE(fs::is_fifo(path("boot/boot.choice")));
  // Counts names that contain tmp anywhere below the scratch folder; the scratch folder's own name
  // is not looked at.
  size_t leftovers = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    leftovers += e.path().filename().string().find("tmp") != std::string::npos;
  EXPECT_EQ(leftovers, 0u);
}

TEST_F(ConsoleTools, KernelDumpCheckAcceptsOneByteToOneMebibyte) {
  // Both ends of the range with their neighbours outside it: 0 is refused and 1 accepted,
  // 1,048,576 accepted and 1,048,577 refused.
  struct {
    const char* name;
    size_t size;
    bool usable;
  } cases[] = {{"empty", 0, false}, {"one byte", 1, true}, {"1 MiB", 1048576, true}, {"1 MiB + 1", 1048577, false}};
  for (const auto& c : cases) {
    write_text(path("kernel.bin"), std::string(c.size, 'k'));
    launcher::BiosInfo info;
    // Fills the record with a nonzero pattern, so a field that the check forgets to set shows up
    // as a wrong value instead of a lucky zero.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(launcher::check_kernel_dump_selection(path("kernel.bin").c_str(), &info), 1);
    EXPECT_EQ(info.usable, c.usable) << c.name;
    EXPECT_EQ(info.positive, c.usable) << c.name;
    // The OR is 0 only if both fields are 0.
    EXPECT_EQ(info.verified | info.needs_prepare, 0) << c.name;
    EXPECT_STREQ(info.status, c.usable ? "Selected; exact source identity is checked when setting up saves."
                                       : "Choose your kernel dump for this preview's save-signing setup.")
        << c.name;
  }
  launcher::BiosInfo info;
  // No path still gives an answer, with usable set to 0. Without a record to fill there is nowhere
  // to put one, so the call below returns 0.
  EXPECT_EQ(launcher::check_kernel_dump_selection(nullptr, &info), 1);
  EXPECT_EQ(info.usable, 0);
  EXPECT_EQ(launcher::check_kernel_dump_selection("/x", nullptr), 0);
}

}  // namespace
