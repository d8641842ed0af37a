// Saves and accessory paks: card counts and columns, block counts, the
// pass-code rule, the battery save's import and clear with their ".bak"
// copies, the pak ports that the pak page shows, and the pages' visibility.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "console_options.h"
#include "media_tools.h"
#include "launcher_test_support.h"
#include "page_draws.h"
#include "saves_page.h"
#include "screens.h"
#include "options_page_support.h"
#include "screens_support.h"
#include "../support/temp_folder.h"

namespace launcher_test {
namespace {

class SavePage : public OptionsPage {
 protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static launcher::SaveOptions& saves() { return launcher::console_options().saves; }
  plov_support::temp_folder folder_{"plov-saves"};
  fs::path dir_ = folder_.path();
};

TEST_F(SavePage, CardCountsColumnsWidthsAndBlocks) {
  for (auto [count, shown] : {std::pair{1, 1}, {2, 2}, {3, 2}, {0, 2}})
    EXPECT_EQ(launcher::memory_cards_shown(count), shown) << count;
  struct Case {
    int cards;
    float width;
    int columns;
    float card;
  } cases[] = {{2, 299, 1, 299}, {2, 300, 1, 300}, {1, 299, 1, 299}, {2, 604, 2, 300}, {2, 603, 1, 300}};
  for (const Case& c : cases) {
    const int columns = launcher::memory_card_columns(c.cards, c.width, 4);
    EXPECT_EQ(columns, c.columns) << c.width;
    EXPECT_FLOAT_EQ(launcher::memory_card_width(columns, c.width), c.card) << c.width;
  }
  EXPECT_EQ(launcher::memory_card_used_blocks(0xFFFF), 15);  // bit 15 is no block
  EXPECT_EQ(launcher::memory_card_used_blocks(37), 3);
}

TEST_F(SavePage, PassCodesAreTwelveDigitsFromOneToEight) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"1234-5678 1234", true},
               {"123456781234", true},
               {"12345678123", false},
               {"1234567812341", false},
               {"123456781239", false},
               {"12345678123a", false},
               {"", false}};
  for (const Case& c : cases) {
    std::strcpy(saves().pass_code, "888888888888");
    EXPECT_EQ(launcher::save_pass_code(model_.get(), c.text), c.ok) << c.text;
    EXPECT_STREQ(saves().pass_code, c.ok ? "123456781234" : "888888888888") << c.text;
  }
}

TEST_F(SavePage, ImportAndClearKeepTheOldSaveAsBak) {
  const std::string save = path("game.srm");
  EXPECT_EQ(launcher::battery_save_size(save.c_str()), -1);
  EXPECT_FALSE(launcher::clear_save_file(save.c_str()));
  write_text(path("new.srm"), "fresh-save");
  // No save yet: the import writes one and keeps no backup.
  ASSERT_TRUE(launcher::replace_save_file(save.c_str(), path("new.srm").c_str()));
  EXPECT_EQ(read_text(save), "fresh-save");
  EXPECT_FALSE(fs::exists(save + ".bak"));
  write_text(path("newer.srm"), "newer");
  ASSERT_TRUE(launcher::replace_save_file(save.c_str(), path("newer.srm").c_str()));
  EXPECT_EQ(read_text(save), "newer");
  EXPECT_EQ(read_text(save + ".bak"), "fresh-save");
  EXPECT_EQ(launcher::battery_save_size(save.c_str()), 5);

  // A FIFO or a folder is no save: refused at once, the save untouched.
  ASSERT_EQ(::mkfifo(path("fifo.srm").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(launcher::replace_save_file(save.c_str(), path("fifo.srm").c_str()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(launcher::replace_save_file(save.c_str(), dir_.c_str()));
  EXPECT_FALSE(launcher::replace_save_file(save.c_str(), path("missing.srm").c_str()));
  EXPECT_EQ(read_text(save), "newer");
  EXPECT_EQ(launcher::battery_save_size(path("fifo.srm").c_str()), -1);

  ASSERT_TRUE(launcher::clear_save_file(save.c_str()));
  EXPECT_FALSE(fs::exists(save));
  EXPECT_EQ(read_text(save + ".bak"), "newer");
}

TEST_F(SavePage, NewCardsAreFormattedOrLeaveTheSlotAlone) {
  std::strcpy(saves().card_path[1], "/cards/old.mcd");
  launcher::create_memory_card(model_.get(), 1, path("no/such/folder/card.mcd").c_str());
  EXPECT_STREQ(saves().card_path[1], "/cards/old.mcd");
  launcher::create_memory_card(model_.get(), 1, path("card.mcd").c_str());
  EXPECT_EQ(saves().card_path[1], path("card.mcd"));
  EXPECT_EQ(fs::file_size(path("card.mcd")), 128u * 1024);
  launcher::create_memory_card(model_.get(), 2, path("other.mcd").c_str());  // no third slot
  EXPECT_FALSE(fs::exists(path("other.mcd")));
}

// A card's blocks are read from its directory: the first byte of frames
// 1..15 says whether block 1..15 holds part of a save (0x51 first, 0x52
// middle, 0x53 last) or nothing (0xA0 free, 0xA1..0xA3 deleted).
TEST_F(SavePage, CardBlocksAreReadFromTheCardsDirectory) {
  const std::string card = path("card.mcd");
  ASSERT_EQ(launcher::write_blank_memory_card(card.c_str()), 0);
  std::string bytes = read_text(card);
  const std::pair<int, uint8_t> states[] = {{1, 0x51}, {2, 0x52}, {3, 0x53}, {4, 0xA1},
                                            {5, 0xA3}, {9, 0x51}, {15, 0x53}};
  for (auto [frame, state] : states) bytes[size_t(frame) * 128] = char(state);
  const std::string used = path("used.mcd");
  write_text(used, bytes);
  write_text(path("short.mcd"), bytes.substr(0, bytes.size() - 1));
  write_text(path("long.mcd"), bytes + "x");
  std::string foreign = bytes;
  foreign[0] = 'X';
  write_text(path("foreign.mcd"), foreign);
  ASSERT_EQ(::mkfifo(path("fifo.mcd").c_str(), 0600), 0);

  struct Case {
    std::string file;
    bool ok;
    uint16_t usage;
  } cases[] = {
      {card, true, 0},
      {used, true, 0x4107},  // blocks 1, 2, 3, 9 and 15
      {path("short.mcd"), false, 0},
      {path("long.mcd"), false, 0},
      {path("foreign.mcd"), false, 0},
      {path("fifo.mcd"), false, 0},
      {dir_.string(), false, 0},
      {path("missing.mcd"), false, 0},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    uint16_t usage = 0xFFFF;
    EXPECT_EQ(launcher::read_memory_card_usage(c.file.c_str(), &usage), c.ok) << c.file;
    EXPECT_EQ(usage, c.usage) << c.file;
    // The page shows what it read; a card it cannot read is shown empty.
    launcher::set_memory_card_path(model_.get(), 0, c.file.c_str());
    EXPECT_EQ(launcher::memory_card_usage(model_.get(), 0), c.usage) << c.file;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // the FIFO is not waited on

  // Read once per path: a card written behind the page's back shows its
  // old blocks until a path is chosen again; a new card is empty at once.
  launcher::set_memory_card_path(model_.get(), 1, used.c_str());
  EXPECT_EQ(launcher::memory_card_usage(model_.get(), 1), 0x4107);
  write_text(used, read_text(card));
  EXPECT_EQ(launcher::memory_card_usage(model_.get(), 1), 0x4107);
  launcher::set_memory_card_path(model_.get(), 1, used.c_str());
  EXPECT_EQ(launcher::memory_card_usage(model_.get(), 1), 0);
  write_text(used, bytes);
  launcher::set_memory_card_path(model_.get(), 1, used.c_str());
  ASSERT_EQ(launcher::memory_card_usage(model_.get(), 1), 0x4107);
  launcher::create_memory_card(model_.get(), 1, path("fresh.mcd").c_str());
  EXPECT_EQ(launcher::memory_card_usage(model_.get(), 1), 0);
}

// The built-in font is 7 px per character; "…" too.
TEST_F(SavePage, LongSaveNamesAreCutOnTheRight) {
  frame([&] {
    EXPECT_EQ(launcher::ellipsize_text_right("save.srm", 56), "save.srm");
    EXPECT_EQ(launcher::ellipsize_text_right("longsave.srm", 35), "long\xE2\x80\xA6");
    EXPECT_EQ(launcher::ellipsize_text_right("longsave.srm", 3), "\xE2\x80\xA6");
  });
}

TEST_F(SavePage, PakPortsFollowTheirStateAndCartridge) {
  model_->player_count = 4;
  model_->accessory_port_count = 3;
  saves().paks_offered = 1;
  EXPECT_EQ(launcher::pak_port_count(model_.get()), 3);  // cut to the host's ports
  model_->player_count = 2;
  EXPECT_EQ(launcher::pak_port_count(model_.get()), 2);  // cut to the players
  model_->player_count = 4;
  EXPECT_FALSE(launcher::tpak_page_visible(model_.get()));  // every port off, no cartridge
  saves().pak_state[1] = 0;
  std::strcpy(saves().pak_rom[1], "/carts/red.gb");
  saves().pak_state[2] = -1;
  std::strcpy(saves().pak_rom[2], "/carts/blue.gb");
  EXPECT_TRUE(launcher::tpak_page_visible(model_.get()));
  EXPECT_EQ(launcher::pak_kind_of_port(model_.get(), 0), 0);
  EXPECT_EQ(launcher::pak_kind_of_port(model_.get(), 1), 1);
  EXPECT_EQ(launcher::pak_kind_of_port(model_.get(), 2), 0);  // switched off
  EXPECT_EQ(launcher::pak_kind_of_port(model_.get(), 3), 0);  // no such port
  EXPECT_EQ(launcher::pak_port_heading(1, 1), "PLAYER 2 - TRANSFER PAK");
  launcher::toggle_transfer_pak(model_.get(), 3);
  EXPECT_EQ(saves().pak_state[3], 0);
  saves().paks_offered = 0;
  EXPECT_FALSE(launcher::tpak_page_visible(model_.get()));
}

// "Remove" takes the cartridge out but keeps the pak plugged in.
TEST_F(SavePage, RemovingACartridgeLeavesAnEmptyPak) {
  saves().paks_offered = 1;
  model_->accessory_port_count = 1;
  std::strcpy(saves().pak_rom[0], "/carts/red.gb");
  std::strcpy(saves().pak_save[0], "/carts/red.srm");
  ASSERT_TRUE(launcher::transfer_pak_on(model_.get(), 0));
  launcher::remove_transfer_pak(model_.get(), 0);
  EXPECT_FALSE(launcher::transfer_pak_on(model_.get(), 0));
  launcher::toggle_transfer_pak(model_.get(), 0);  // what the panel's "Remove" does next
  EXPECT_TRUE(launcher::transfer_pak_on(model_.get(), 0));
  EXPECT_STREQ(saves().pak_save[0], "");
  launcher::on_transfer_pak_rom_picked(model_.get(), 0, nullptr);  // a cancel
  EXPECT_STREQ(saves().pak_rom[0], "");
  launcher::on_transfer_pak_rom_picked(model_.get(), 0, "/carts/blue.gbc");
  EXPECT_STREQ(saves().pak_rom[0], "/carts/blue.gbc");
}

TEST_F(SavePage, PagesShowOnlyWhatTheHostOffers) {
  EXPECT_FALSE(launcher::save_page_visible(model_.get()));
  saves().save_kind = 1;
  EXPECT_FALSE(launcher::save_page_visible(model_.get()));  // no battery-save path
  const std::string save = path("game.srm");
  saves().battery_save_path = save.c_str();
  EXPECT_TRUE(launcher::save_page_visible(model_.get()));
  saves().save_kind = 2;
  saves().memory_card_count = 3;
  saves().battery_save_path = nullptr;
  EXPECT_TRUE(launcher::save_page_visible(model_.get()));
  // Three cards on the profile: two are drawn.
  frame([&] { launcher::draw_save_page(model_.get(), theme_); });
  frame([&] { launcher::draw_save_page(model_.get(), theme_); });
  EXPECT_NE(child("mcc0"), nullptr);
  EXPECT_NE(child("mcc1"), nullptr);
  EXPECT_EQ(child("mcc2"), nullptr);
  // The Xbox dashboard lists no save page.
  const launcher::SystemProfile& xbox = launcher::xbox_system_profile();
  EXPECT_EQ(launcher::find_launcher_page(xbox.game_pages, xbox.game_page_count, "save", model_.get()), nullptr);
}

// The pak page draws a panel per port with a cartridge, none without.
TEST_F(SavePage, ThePakPageDrawsOnlyPortsWithAPak) {
  saves().paks_offered = 1;
  model_->accessory_port_count = 1;
  frame([&] { launcher::draw_tpak_page(model_.get(), theme_); });
  EXPECT_TRUE(children_drawn().empty());
  saves().pak_state[0] = 1;
  frame([&] { launcher::draw_tpak_page(model_.get(), theme_); });
  EXPECT_NE(child("pk0"), nullptr);
}

// The pak panel shows the empty Transfer Pak and, beside it, the icon of the
// reported cartridge colour, the empty cartridge without a cartridge or
// with a colour it does not know.
TEST_F(SavePage, ThePakPanelShowsThePakAndTheCartridgeColour) {
  saves().paks_offered = 1;
  model_->accessory_port_count = 1;
  saves().pak_state[0] = 1;
  launcher::Texture pak{50, 176, 224}, icons[5];
  for (int i = 0; i < 5; ++i) icons[i] = {uint32_t(100 + i), 60, 56};
  launcher::g_tpak_texture = &pak;
  for (int i = 0; i < 5; ++i) launcher::g_cartridge_textures[i] = &icons[i];
  // Texture ids and sizes the last frame drew.
  auto pictures = [&] {
    std::vector<std::pair<uintptr_t, float>> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n) {
      const ImDrawList* list = data->CmdLists[n];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        const uintptr_t id = reinterpret_cast<uintptr_t>(cmd.TextureId);
        if (id < 50 || id > 104) continue;
        // The picture's height from its quad's vertices.
        const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset)];
        float top = v->pos.y, bottom = v->pos.y;
        for (unsigned k = 0; k < cmd.ElemCount; ++k) {
          const float y = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + k)])].pos.y;
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
        out.push_back({id, bottom - top});
      }
    }
    return out;
  };
  struct Case {
    const char* rom;
    int colour;
    uintptr_t icon;
  } cases[] = {
      {"", 2, 100}, {"/carts/a.gb", 0, 100}, {"/carts/a.gb", 1, 101}, {"/carts/a.gb", 4, 104}, {"/carts/a.gb", 5, 100}};
  for (const Case& c : cases) {
    std::strcpy(saves().pak_rom[0], c.rom);
    saves().cartridge[0].colour = c.colour;
    // The nested panels' heights follow their content a few frames on.
    for (int i = 0; i < 4; ++i) frame([&] { launcher::draw_tpak_page(model_.get(), theme_); });
    const auto drawn = pictures();
    ASSERT_EQ(drawn.size(), 2u) << c.rom << " " << c.colour;
    EXPECT_EQ(drawn[0].first, 50u);
    EXPECT_FLOAT_EQ(drawn[0].second, 112);  // 176 x 224 fitted into 88 x 112
    EXPECT_EQ(drawn[1].first, c.icon) << c.colour;
    EXPECT_FLOAT_EQ(drawn[1].second, 28);  // icons are 28 px high
  }
  launcher::g_tpak_texture = nullptr;
  for (const launcher::Texture*& t : launcher::g_cartridge_textures) t = nullptr;
  EXPECT_FLOAT_EQ(launcher::fit_picture(300, 100, 88, 112).width, 88);
  EXPECT_FLOAT_EQ(launcher::fit_picture(300, 100, 88, 112).height, 88.0f / 3);
  EXPECT_FLOAT_EQ(launcher::fit_picture(0, 100, 88, 112).width, 0);
}

}  // namespace
}  // namespace launcher_test
