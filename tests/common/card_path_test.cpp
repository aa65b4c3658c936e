// Card paths: one table of what reaches a host file inside the card folder and what is refused.
#include "common/card_path.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

TEST(CardPath, ConfinesEveryPathToTheCardFolder) {
  qvtest::ScratchDir root;
  const std::filesystem::path card = root / "card";
  std::filesystem::create_directories(card / "SYSTEM");
  std::ofstream(root / "secret.txt") << "outside";
  std::ofstream(card / "SYSTEM" / "INSIDE.TXT") << "inside";
  std::filesystem::create_directory_symlink(root / ".", card / "out");
  std::filesystem::create_directory_symlink(card / "SYSTEM", card / "in");
  std::filesystem::create_symlink(root / "secret.txt", card / "SYSTEM" / "alias.txt");
  std::filesystem::create_symlink(card / "nowhere", card / "dangling");

  const std::string longest = "SYSTEM/" + std::string(qv::kMaxCardPath - 7, 'A');
  struct Case {
    std::string path;
    const char* host;  // relative to the card folder; null: refused
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"SYSTEM/INSIDE.TXT", "SYSTEM/INSIDE.TXT"},
      {"SYSTEM/NEW.TXT", "SYSTEM/NEW.TXT"},  // need not exist
      {"//SYSTEM//INSIDE.TXT/", "SYSTEM/INSIDE.TXT"},
      {"...", "..."},                        // only "." and ".." themselves are special
      {".", nullptr},
      {"SYSTEM/./INSIDE.TXT", nullptr},
      {"..", nullptr},
      {"../secret.txt", nullptr},
      {"SYSTEM/../../secret.txt", nullptr},
      {"SYSTEM/../SYSTEM/INSIDE.TXT", nullptr},  // refused even where it would stay inside
      {"SYSTEM\\INSIDE.TXT", nullptr},
      {"..\\secret.txt", nullptr},
      {"out/secret.txt", nullptr},           // a link on the way out of the card
      {"in/INSIDE.TXT", nullptr},            // a link is refused even when it stays inside
      {"SYSTEM/alias.txt", nullptr},         // the last part a link
      {"dangling", nullptr},
      {longest, longest.c_str()},
      {longest + "B", nullptr},
      {std::string("SYSTEM/IN\0SIDE.TXT", 18), nullptr},
      {"system/inside.txt", "system/inside.txt"},  // letter case as written, never folded
      {"System/Inside.Txt", "System/Inside.Txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::filesystem::path host = qv::CardHostPath(card, c.path);
    if (c.host == nullptr) {
      EXPECT_TRUE(host.empty());
    } else {
      EXPECT_EQ(host, *c.host ? card / c.host : card);
    }
  }
}

}  // namespace
