// camctl against `vcam serve --unpaged`, a camera that answers a listing in one reply of at most
// 341 entries whatever page is asked for and sends its object lists whole: list, get, pull and rm
// byte-exact on the card and on disk, on a plain line and one paced at 57600 bit/s; and a card
// of more files than one reply shows, of which camctl lists what it was shown and says so.
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "camctl/camctl_run.h"
#include "fwloader/controls_fixture.h"
#include "tools/camctl/camctl.h"

namespace {

namespace fs = std::filesystem;
using camctltest::Files;
using camctltest::Outcome;
using controlstest::ReadFile;

class CamctlUnpaged : public controlstest::ServedCamera {
 protected:
  void SetUp() override {
    ServedCamera::SetUp();
    // Two pictures, each with its clip; the pictures cut to a few kilobytes of their own,
    // so that a paced line carries them in seconds.
    std::ostringstream out, err;
    vcam::PicturesOptions add;
    add.dir = dir_ / "cam";
    add.add = 2;
    add.sound = true;
    ASSERT_EQ(vcam::Pictures(add, out, err), 0) << err.str();
    std::mt19937 random(7);
    for (const auto& e : fs::recursive_directory_iterator(card_)) {
      if (e.path().extension() != ".JPG") continue;
      const std::string head = ReadFile(e.path()).substr(0, 2000);
      std::string tail(3000, '\0');
      for (char& c : tail) c = char(random());
      std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << head << tail;
    }
  }

  Outcome Camctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "COM3"});
    return camctltest::RunCamctl(std::move(args));
  }
};

TEST_F(CamctlUnpaged, ListGetPullAndRmByteExactPlainAndPacedAt57600) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced at 57600" : "plain");
    const fs::path out = dir_ / (paced ? "paced" : "plain");
    std::vector<std::string> options = {"--serial", "--unpaged", "--listing-head", "65536"};
    if (paced) options.push_back("--throttle");
    Start(options);
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    const std::map<std::string, std::string> card = Files(card_);
    ASSERT_EQ(card.size(), 4u) << "two pictures, each with its clip";

    const Outcome list = Camctl({"list", "--long"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("/DCIM/100QV410/CIMG0002.WAV"), std::string::npos) << list.out;
    EXPECT_EQ(list.err, "");

    const Outcome get = Camctl({"get", "/DCIM/100QV410/CIMG0001.JPG", (dir_ / "one.jpg").string()});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_TRUE(ReadFile(dir_ / "one.jpg") == card.at("DCIM/100QV410/CIMG0001.JPG"));

    const Outcome pull = Camctl({"pull", out.string()});
    ASSERT_EQ(pull.code, 0) << pull.err << pull.out;
    EXPECT_TRUE(Files(out) == card);

    const Outcome rm = Camctl({"rm", "/DCIM/100QV410/CIMG0001.JPG"});
    ASSERT_EQ(rm.code, 0) << rm.err;
    // The picture goes with its clip.
    std::map<std::string, std::string> left = card;
    left.erase("DCIM/100QV410/CIMG0001.JPG");
    left.erase("DCIM/100QV410/CIMG0001.WAV");
    EXPECT_TRUE(Files(card_) == left);
    Stop();
    // The next round starts from the same card.
    for (const char* name : {"DCIM/100QV410/CIMG0001.JPG", "DCIM/100QV410/CIMG0001.WAV"})
      std::ofstream(card_ / name, std::ios::binary) << card.at(name);
  }
}

// 400 files in one folder: the camera shows its first 341 and no more. Each listed file is one
// of the card's, none twice, and camctl says the card may hold more.
TEST_F(CamctlUnpaged, MoreFilesThanOneReplyShowsAreNeitherInventedNorPassedOverInSilence) {
  const fs::path folder = card_ / "DCIM/101QV410";
  fs::create_directories(folder);
  for (int i = 1; i <= 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.JPG", i);
    std::ofstream(folder / name) << i;
  }
  Start({"--serial", "--unpaged"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  const Outcome list = Camctl({"list", "--long"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.err.find("it may hold more"), std::string::npos) << list.err;
  std::istringstream lines(list.out);
  std::set<std::string> shown;
  size_t files = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("  file  ") == std::string::npos) continue;
    ++files;
    const std::string path = line.substr(line.rfind(' ') + 1);
    EXPECT_TRUE(fs::is_regular_file(card_ / path.substr(1))) << path;
    shown.insert(path);
  }
  EXPECT_EQ(files, 341u);
  EXPECT_EQ(shown.size(), 341u);
}

}  // namespace
