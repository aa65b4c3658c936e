// camctl against `vcam serve` in another process over a pseudo-terminal, for both models: a card
// of twelve real pictures listed, described, downloaded, thumbnailed and heard; folders, capture
// in virtual time, the clock, the settings across a server restart, the camera name.
#include <cctype>
#include <cstdio>
#include <tuple>
#include <cstdlib>
#include <memory>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

#include <jpeglib.h>

#include "camctl/camctl_run.h"
#include "common/png.h"
#include "fwloader/camera/millisecond_source.h"
#include "fwloader/controls/lines.h"
#include "fwloader/controls_fixture.h"
#include "tools/camctl/camctl.h"
#include "vcam/profile.h"

namespace {

namespace fs = std::filesystem;
using controlstest::ReadFile;

// Virtual time for the camera object's waits that still lets the server's real clock move on:
// each pause of up to ten virtual milliseconds takes one real millisecond.
class VirtualMilliseconds : public fwl::cam::MillisecondSource {
 public:
  uint32_t Now() override { return now_; }
  void Pause(uint32_t ms) override {
    now_ += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  uint32_t now_ = 5000;
};

struct Rgb {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
};

// A JPEG decoded to RGB rows from the top.
Rgb DecodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Rgb image;
  image.width = int(info.output_width);
  image.height = int(info.output_height);
  image.pixels.resize(size_t(image.width) * size_t(image.height) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + size_t(info.output_scanline) * size_t(image.width) * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

// The mean difference per channel between a thumbnail and the picture, compared in blocks of 8 x 8
// thumbnail pixels against the picture's area under each block: the camera's stored thumbnail,
// its pairs of pixels sharing one colour and the stretch by repeated pixels move edges by a
// pixel or two, which blocks average out; a colour, channel order or orientation fault does not.
double MeanDifference(const Rgb& picture, const std::vector<uint8_t>& rgba, int width, int height) {
  constexpr int kBlock = 8;
  double total = 0;
  int count = 0;
  for (int by = 0; by + kBlock <= height; by += kBlock)
    for (int bx = 0; bx + kBlock <= width; bx += kBlock) {
      const int x0 = bx * picture.width / width, x1 = (bx + kBlock) * picture.width / width;
      const int y0 = by * picture.height / height, y1 = (by + kBlock) * picture.height / height;
      for (int c = 0; c < 3; ++c) {
        double sum = 0, thumb = 0;
        for (int py = y0; py < y1; ++py)
          for (int px = x0; px < x1; ++px) sum += picture.pixels[(size_t(py) * picture.width + px) * 3 + c];
        for (int y = by; y < by + kBlock; ++y)
          for (int x = bx; x < bx + kBlock; ++x) thumb += rgba[(size_t(y) * width + x) * 4 + c];
        total += std::abs(sum / double((x1 - x0) * (y1 - y0)) - thumb / (kBlock * kBlock));
        ++count;
      }
    }
  return total / count;
}

namespace camctltest {
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace camctltest

using ::camctltest::Outcome;

class CamctlServed : public controlstest::ServedCamera, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ServedCamera::SetUp();
    fs::remove_all(dir_ / "cam");
    const std::string model = GetParam();
    std::vector<std::string> args = {"vcam", "create", (dir_ / "cam").string(), "--model", model, "--pictures", "12"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(vcam::Main(int(argv.size()), argv.data(), in, out, err), 0) << err.str();
    folder_ = model == std::string("qv410") ? "DCIM/100QV410/" : "DCIM/100QV460/";
    modelName_ = model == std::string("qv410") ? "QV410" : "QV460";
    Serve();
  }

  void Serve() {
    Start({"--serial", "--capture-delay", "0.2"});
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  }

  Outcome Camctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "COM3"});
    camctl::Environment env;
    env.clock = &clock_;
    return ::camctltest::RunCamctl(std::move(args), env);
  }

  // The card's pictures, as camera paths.
  std::vector<std::string> Pictures() {
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(card_))
      if (e.path().extension() == ".JPG") all.push_back("/" + e.path().lexically_relative(card_).generic_string());
    std::sort(all.begin(), all.end());
    return all;
  }
  std::string OnCard(const std::string& path) { return ReadFile(card_ / path.substr(1)); }

  VirtualMilliseconds clock_;
  std::string folder_, modelName_;
};

TEST_P(CamctlServed, ListsDescribesAndDownloadsEveryPicture) {
  const std::vector<std::string> pictures = Pictures();
  ASSERT_EQ(pictures.size(), 12u);
  const Outcome list = Camctl({"--json", "list", "--long"});
  ASSERT_EQ(list.code, 0) << list.err;
  for (const std::string& p : pictures) {
    SCOPED_TRACE(p);
    const std::string record = "{\"name\": \"" + p + "\", \"size\": " + std::to_string(OnCard(p).size()) + ",";
    EXPECT_NE(list.out.find(record), std::string::npos) << list.out;
  }

  int sounds = 0;
  std::set<int> exposures;
  for (const std::string& p : pictures) {
    SCOPED_TRACE(p);
    const std::string jpeg = OnCard(p);
    const Rgb picture = DecodeJpeg(jpeg);
    const Outcome info = Camctl({"--json", "info", p});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("\"width\": " + std::to_string(picture.width) + ", \"height\": " +
                            std::to_string(picture.height)),
              std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"model\": \"" + modelName_ + "\""), std::string::npos) << info.out;
    const size_t exposure = info.out.find("\"exposure\": ");
    ASSERT_NE(exposure, std::string::npos) << info.out;
    exposures.insert(std::atoi(info.out.c_str() + exposure + 12));

    const fs::path got = dir_ / "got.jpg";
    const Outcome get = Camctl({"get", p, got.string()});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(ReadFile(got), jpeg);

    const fs::path png = dir_ / "thumb.png";
    const Outcome thumb = Camctl({"thumb", p, png.string()});
    ASSERT_EQ(thumb.code, 0) << thumb.err;
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(qv::ReadPngRGBA(png, rgba, width, height, &error)) << error;
    EXPECT_EQ(width > height, picture.width > picture.height);
    EXPECT_TRUE((width == 96 || height == 96) && (width == 64 || width == 72 || height == 64 || height == 72));
    // On these cards the thumbnails stay within 11; red and blue swapped give over 20, the rows
    // upside down over 60.
    EXPECT_LT(MeanDifference(picture, rgba, width, height), 12.0);

    // The clip beside the picture, when it has one.
    fs::path clip = card_ / p.substr(1);
    clip.replace_extension(".WAV");
    const fs::path wav = dir_ / "clip.wav";
    const Outcome sound = Camctl({"sound", p, wav.string()});
    if (!fs::exists(clip)) {
      EXPECT_EQ(sound.code, camctl::kExitFailed);
      EXPECT_NE(sound.err.find("no sound clip"), std::string::npos) << sound.err;
      continue;
    }
    ++sounds;
    ASSERT_EQ(sound.code, 0) << sound.err;
    const std::string card = ReadFile(clip), back = ReadFile(wav);
    ASSERT_EQ(back.size(), card.size());
    EXPECT_EQ(back.substr(60), card.substr(60));
    // The clip's own name leads to its picture.
    const std::string clipPath = "/" + clip.lexically_relative(card_).generic_string();
    const Outcome byClip = Camctl({"sound", clipPath, (dir_ / "clip2.wav").string()});
    ASSERT_EQ(byClip.code, 0) << byClip.err;
    EXPECT_EQ(ReadFile(dir_ / "clip2.wav"), back);
    // A file that is not a picture comes with the size of the listing.
    const Outcome raw = Camctl({"get", clipPath, (dir_ / "raw.wav").string()});
    ASSERT_EQ(raw.code, 0) << raw.err;
    EXPECT_EQ(ReadFile(dir_ / "raw.wav"), card);
    if (std::system("command -v sox > /dev/null 2>&1") != 0) {
      std::printf("sox is missing: the clip's format is not measured\n");
      continue;
    }
    const std::string command = "sox --i " + wav.string() + " > " + (dir_ / "soxi.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir_ / "soxi.txt");
    const std::string soxi = ReadFile(dir_ / "soxi.txt");
    EXPECT_NE(soxi.find("Channels       : 1"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Sample Rate    : 11025"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("IMA ADPCM"), std::string::npos) << soxi;
    const size_t blocks = (back.size() - 60) / 256;
    EXPECT_NE(soxi.find("= " + std::to_string(blocks * 505) + " samples"), std::string::npos) << soxi;
  }
  EXPECT_GT(sounds, 0);
  EXPECT_EQ(exposures, (std::set<int>{-2, -1, 0, 1, 2})) << "the pictures' exposure values";

  // Errors name what went wrong and leave no file behind.
  const Outcome missing = Camctl({"get", "/" + folder_ + "CIMG0099.JPG", (dir_ / "none.jpg").string()});
  EXPECT_EQ(missing.code, camctl::kExitFailed);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir_ / "none.jpg"));
}

// A line another program holds: camctl says so, with its own exit code, without a search's
// wait; once the line is free the same command runs.
TEST_P(CamctlServed, ALineHeldByAnotherProgramIsToldAsInUse) {
  int32_t rc = 0;
  auto held = fwl::controls::OpenSerialLine(Listening("serial"), 115200, &rc);
  ASSERT_TRUE(held) << rc;
  const auto start = std::chrono::steady_clock::now();
  const Outcome refused = Camctl({"list", "--long"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(refused.code, camctl::kExitPortInUse) << refused.err;
  EXPECT_NE(refused.err.find("camctl: The serial port " + Listening("serial") +
                             " is in use by another program"),
            std::string::npos)
      << refused.err;
  held.reset();
  EXPECT_EQ(Camctl({"list", "--long"}).code, 0);
}

TEST_P(CamctlServed, FoldersAndAPictureTakenInVirtualTime) {
  const std::vector<std::string> before = Pictures();
  const std::string moved = before.front();
  const std::string name = moved.substr(moved.rfind('/') + 1);
  // A folder the PC names is a picture folder in DCIM/.
  ASSERT_EQ(Camctl({"mkdir", "trip"}).code, 0);
  EXPECT_TRUE(fs::is_directory(card_ / "DCIM/TRIP"));
  const Outcome move = Camctl({"move", moved, "TRIP"});
  ASSERT_EQ(move.code, 0) << move.err;
  std::set<std::string> after;
  for (const std::string& p : Pictures()) after.insert(p);
  EXPECT_FALSE(after.count(moved));
  EXPECT_TRUE(after.count("/DCIM/TRIP/" + name)) << "the moved picture is not in TRIP";
  // A folder is renamed by giving its objects the new folder.
  for (const auto& [from, to, file] : {std::tuple{"TRIP", "HOLIDAY", name}, std::tuple{"br101", "BURST", std::string()}}) {
    SCOPED_TRACE(from);
    const Outcome rename = Camctl({"rename", from, to});
    ASSERT_EQ(rename.code, 0) << rename.err;
    for (const std::string& p : Pictures()) EXPECT_EQ(p.find("/" + camctltest::Upper(from) + "/"), std::string::npos) << p;
    EXPECT_TRUE(fs::is_directory(card_ / "DCIM" / to)) << "no folder " << to;
    if (!file.empty()) {
      EXPECT_TRUE(fs::exists(card_ / "DCIM" / to / file));
    }
  }
  // A relocation that finds nothing to move is a failure, not a success.
  const Outcome none = Camctl({"rename", "NOSUCH", "OTHER"});
  EXPECT_EQ(none.code, camctl::kExitFailed);
  EXPECT_NE(none.err.find("no folder NOSUCH"), std::string::npos) << none.err;
  const Outcome bad = Camctl({"mkdir", "PICTURES1"});
  EXPECT_EQ(bad.code, camctl::kExitFailed);
  EXPECT_NE(bad.err.find("at most 8 characters"), std::string::npos) << bad.err;

  const fs::path shot = dir_ / "shot.jpg";
  const Outcome shoot = Camctl({"shoot", shot.string()});
  ASSERT_EQ(shoot.code, 0) << shoot.err;
  const std::string newName = "/" + folder_ + "CIMG0013.JPG";
  EXPECT_NE(shoot.out.find("Took " + newName), std::string::npos) << shoot.out;
  EXPECT_EQ(ReadFile(shot), OnCard(newName));
  EXPECT_LT(clock_.Now(), 5000u + 31000u + 10000u);
}

TEST_P(CamctlServed, ClockSettingsAndNameHoldAcrossARestart) {
  ASSERT_EQ(Camctl({"clock", "set", "2030-06-15T12:00:00"}).code, 0);
  const Outcome clock = Camctl({"--json", "clock"});
  ASSERT_EQ(clock.code, 0) << clock.err;
  EXPECT_NE(clock.out.find("\"clock\": \"2030-06-15T12:00:0"), std::string::npos) << clock.out;
  const Outcome badClock = Camctl({"clock", "set", "2040-01-01T00:00:00"});
  EXPECT_EQ(badClock.code, camctl::kExitFailed);
  EXPECT_NE(badClock.err.find("1997 to 2035"), std::string::npos) << badClock.err;

  const bool qv410 = modelName_ == "QV410";
  const std::string zoom = qv410 ? "zpos=12" : "zpos=4", factoryZoom = qv410 ? "10" : "0";
  const std::string zoomCode = qv410 ? "12" : "4";
  const Outcome set = Camctl({"settings", "set", zoom, "wmod=1", "stim=10", "pbbr=7"});
  ASSERT_EQ(set.code, 0) << set.err;
  const Outcome refused = Camctl({"settings", "set", "zpos=20"});
  EXPECT_EQ(refused.code, camctl::kExitFailed);
  EXPECT_NE(refused.err.find("zpos"), std::string::npos) << refused.err;
  ASSERT_EQ(Camctl({"name", "set", "SUMMER"}).code, 0);

  Stop();
  Serve();
  const Outcome show = Camctl({"--json", "settings", "show"});
  ASSERT_EQ(show.code, 0) << show.err;
  for (const std::string& field : {"{\"key\": \"zpos\", \"code\": " + zoomCode, std::string("{\"key\": \"wmod\", \"code\": 1"),
                                   std::string("{\"key\": \"stim\", \"code\": 10"), std::string("{\"key\": \"pbbr\", \"code\": 7")})
    EXPECT_NE(show.out.find(field), std::string::npos) << field << "\n" << show.out;
  EXPECT_NE(Camctl({"name"}).out.find("SUMMER"), std::string::npos);

  ASSERT_EQ(Camctl({"settings", "reset"}).code, 0);
  // A camera whose clock may not be set keeps its time; that is no success.
  Stop();
  {
    vcam::Profile p;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir_ / "cam", &p, &error)) << error;
    p.clockSettable = false;
    ASSERT_TRUE(vcam::Save(dir_ / "cam", p, &error)) << error;
  }
  Serve();
  const Outcome kept = Camctl({"clock", "set", "2001-01-01T00:00:00"});
  EXPECT_EQ(kept.code, camctl::kExitFailed);
  EXPECT_NE(kept.err.find("kept its own time (2030-06-15"), std::string::npos) << kept.err;
  const Outcome reset = Camctl({"--json", "settings", "show"});
  EXPECT_NE(reset.out.find("{\"key\": \"zpos\", \"code\": " + factoryZoom + ","), std::string::npos) << reset.out;
  EXPECT_NE(reset.out.find("{\"key\": \"stim\", \"code\": 0"), std::string::npos) << reset.out;
}

// A settings command reports set only what the camera holds afterwards: a value the write would
// leave out in the state that results is refused, and the whole state is checked before anything
// is written, with the capture mode it will have.
TEST_P(CamctlServed, SettingsSetReportsOnlyWhatTheCameraTook) {
  const bool qv410 = modelName_ == "QV410";
  const auto code = [&](const std::string& key) {
    const Outcome show = Camctl({"--json", "settings", "show"});
    const std::string field = "{\"key\": \"" + key + "\", \"code\": ";
    const size_t at = show.out.find(field);
    return at == std::string::npos ? -99999 : std::atoi(show.out.c_str() + at + field.size());
  };
  ASSERT_EQ(code("xmod"), 0);
  ASSERT_EQ(code("mcap"), 0);
  struct Case {
    std::vector<std::string> set;
    int exit;
    std::string said;                       // in the output (exit 0) or the error (exit 1)
    std::map<std::string, int> holds;       // codes read afterwards
  };
  std::vector<Case> cases = {
      {{"shut=2000000"}, camctl::kExitFailed, "shut is sent to the camera only with xmod 1", {{"shut", 500000}}},
      {{"xmod=1", "shut=2000000"}, camctl::kExitOk, "Set xmod=1 shut=2000000", {{"xmod", 1}, {"shut", 2000000}}},
      // Burst with the shutter value used is refused by the check of the mode that would hold.
      {{"mcap=1"}, camctl::kExitFailed, "xmod 1: it cannot be used in burst mode", {{"mcap", 0}}},
      {{"xmod=1", "mcap=1"}, camctl::kExitFailed, "xmod 1: it cannot be used in burst mode", {{"mcap", 0}}},
      {{"xmod=0", "mcap=1"}, camctl::kExitOk, "Set xmod=0 mcap=1", {{"xmod", 0}, {"mcap", 1}}},
      // Out of burst and back to the shutter value in one go: the camera is still in burst when
      // the command starts.
      {{"mcap=0", "xmod=1"}, camctl::kExitOk, "Set mcap=0 xmod=1", {{"xmod", 1}, {"mcap", 0}}},
      {{"ssvl=5"}, camctl::kExitOk, "Set ssvl=5", {{"ssvl", 1}}},
  };
  if (qv410) {
    cases.push_back({{"focus=3", "zpos=13"}, camctl::kExitFailed, "zpos is not sent in macro focus", {{"focus", 1}, {"zpos", 10}}});
    cases.push_back({{"aper=400"}, camctl::kExitFailed, "never sends aper", {}});
  } else {
    cases.push_back({{"fmod=0", "fdst=500"}, camctl::kExitFailed, "fdst is sent to the camera only with fmod 1", {{"fdst", 1000}}});
    cases.push_back({{"xmod=2", "aper=300"}, camctl::kExitOk, "Set xmod=2 aper=300", {{"xmod", 2}, {"aper", 300}}});
  }
  cases.push_back({{"wmod=4", "wbcr=2000"}, camctl::kExitFailed, "wbcr is not sent with wmod 4", {{"wmod", 0}}});
  for (const Case& c : cases) {
    std::vector<std::string> args = {"settings", "set"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    SCOPED_TRACE(::testing::PrintToString(c.set));
    const Outcome set = Camctl(args);
    EXPECT_EQ(set.code, c.exit) << set.out << set.err;
    EXPECT_NE((c.exit == 0 ? set.out : set.err).find(c.said), std::string::npos) << set.out << set.err;
    if (c.exit != 0) {
      EXPECT_EQ(set.out.find("Set"), std::string::npos) << set.out;
    }
    for (const auto& [key, value] : c.holds) EXPECT_EQ(code(key), value) << key;
  }
  if (qv410) return;
  // A focus method the QV460 does not have is the camera's answer, not a lost link.
  Stop();
  {
    vcam::Profile p;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir_ / "cam", &p, &error)) << error;
    ASSERT_TRUE(vcam::Save(dir_ / "cam", p, {{"fmtd", {false, 3, ""}}}, &error)) << error;
  }
  Serve();
  const Outcome show = Camctl({"settings", "show"});
  EXPECT_EQ(show.code, camctl::kExitFailed);
  EXPECT_NE(show.err.find("focus method (fmtd)"), std::string::npos) << show.err;
}

// Every name the listing prints reaches its file, root files included; what cannot be written is
// refused, never reported done.
TEST_P(CamctlServed, RootFilesFolderNamesAndFilesThatCannotBeWritten) {
  const std::string picture = Pictures().front();
  fs::copy_file(card_ / picture.substr(1), card_ / "ROOT.JPG");
  const Outcome list = Camctl({"list", "--long"});
  ASSERT_EQ(list.code, 0) << list.err;
  const size_t at = list.out.find("ROOT.JPG");
  ASSERT_NE(at, std::string::npos) << list.out;
  const std::string listed = list.out.substr(list.out.rfind(' ', at) + 1, at + 8 - list.out.rfind(' ', at) - 1);
  EXPECT_EQ(listed, "/ROOT.JPG") << "a root file has one name in every command";
  for (const std::string& name : {listed, std::string("/ROOT.JPG")}) {
    SCOPED_TRACE(name);
    const Outcome info = Camctl({"info", name});
    EXPECT_EQ(info.code, 0) << info.err;
    const Outcome get = Camctl({"get", name, (dir_ / "root.jpg").string()});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(ReadFile(dir_ / "root.jpg"), OnCard(picture));
    EXPECT_EQ(Camctl({"thumb", name, (dir_ / "root.png").string()}).code, 0);
  }

  // A folder without a name is no folder.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"mkdir", ""},
                                              std::vector<std::string>{"move", picture, ""},
                                              std::vector<std::string>{"rename", "", "NEW"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome refused = Camctl(args);
    EXPECT_EQ(refused.code, camctl::kExitFailed) << refused.out;
    EXPECT_NE(refused.err.find("The folder name is empty"), std::string::npos) << refused.err;
  }
  EXPECT_TRUE(fs::exists(card_ / picture.substr(1)));

  // A pipe as the thumbnail's file is refused at once, and a file already there stays whole
  // when the new one cannot be written.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  const Outcome piped = Camctl({"--json", "thumb", picture, (dir_ / "pipe.png").string()});
  EXPECT_EQ(piped.code, camctl::kExitFailed);
  EXPECT_NE(piped.out.find("\"ok\": false"), std::string::npos) << piped.out;
  EXPECT_NE(piped.err.find("not a regular file"), std::string::npos) << piped.err;
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe.png"));
}

INSTANTIATE_TEST_SUITE_P(BothModels, CamctlServed, ::testing::Values("qv410", "qv460"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
