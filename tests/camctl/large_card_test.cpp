// camctl against `vcam serve` with more pictures in one folder than one listing reply holds (341
// entries): every picture is listed, and the last one is described and downloaded byte-exact.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "fwloader/controls_fixture.h"
#include "camctl/camctl_run.h"
#include "tools/camctl/camctl.h"

namespace {

namespace fs = std::filesystem;
using controlstest::ReadFile;

using camctltest::Outcome;

class CamctlLargeCard : public controlstest::ServedCamera {
 protected:
  // A QV410 with one real picture, copied under the next numbers up to `pictures`.
  void MakeCard(int pictures) {
    fs::remove_all(dir_ / "cam");
    std::vector<std::string> args = {"vcam", "create", (dir_ / "cam").string(), "--model", "qv410",
                                     "--pictures", "1"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(vcam::Main(int(argv.size()), argv.data(), in, out, err), 0) << err.str();
    const fs::path folder = card_ / "DCIM/100QV410";
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != "CIMG0001.JPG") fs::remove(e.path());
    const std::string jpeg = ReadFile(folder / "CIMG0001.JPG");
    for (int i = 2; i <= pictures; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
      // Each copy a little different, so a download of the wrong picture shows.
      std::ofstream(folder / name, std::ios::binary) << jpeg << std::string(size_t(i), '\0');
    }
  }

  Outcome Camctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "COM3"});
    return camctltest::RunCamctl(std::move(args));
  }
};

TEST_F(CamctlLargeCard, FourHundredPicturesInOneFolderAreAllReachable) {
  MakeCard(400);
  Start({"--serial"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);

  const Outcome list = Camctl({"list", "--long"});
  ASSERT_EQ(list.code, 0) << list.err;
  size_t pictures = 0;
  for (size_t at = 0; (at = list.out.find("/DCIM/100QV410/CIMG", at)) != std::string::npos; ++at) ++pictures;
  EXPECT_EQ(pictures, 400u);
  EXPECT_NE(list.out.find("/DCIM/100QV410/CIMG0400.JPG"), std::string::npos);

  const std::string last = "/DCIM/100QV410/CIMG0400.JPG";
  const Outcome info = Camctl({"info", last});
  ASSERT_EQ(info.code, 0) << info.err;
  const std::string onCard = ReadFile(card_ / last.substr(1));
  EXPECT_NE(info.out.find("Size           " + std::to_string(onCard.size()) + " bytes"), std::string::npos)
      << info.out;
  const fs::path got = dir_ / "got.jpg";
  const Outcome get = Camctl({"get", last, got.string()});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_TRUE(ReadFile(got) == onCard);
}

}  // namespace
