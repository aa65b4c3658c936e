// The PC side against a virtual camera served by `vcam serve` in another process: a CameraLink
// of each kind and the automatic search moving files both ways, and the update's own sequence
// of camera calls for both models.
#include <random>

#include "controls_fixture.h"
#include "fwloader/camera/camera_sequence.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/transfer.h"
#include "vcam/profile.h"

namespace {

using controlstest::ReadFile;
using controlstest::ServedCamera;

std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(random());
  return s;
}

class EndToEnd : public ServedCamera {
 protected:
  void SetUp() override {
    ServedCamera::SetUp();
    fwl::RegisterStandardControls();
  }
  // A profile change before the server starts.
  void EditProfile(void (*change)(vcam::Profile&)) {
    vcam::Profile p;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir_ / "cam", &p, &error)) << error;
    change(p);
    ASSERT_TRUE(vcam::Save(dir_ / "cam", p, &error)) << error;
  }
};

TEST_F(EndToEnd, EachLinkKindMovesFilesBothWays) {
  Start({"--serial", "--usb"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  ::setenv("QVCAM_PORT2", Listening("serial").c_str(), 1);
  struct Case {
    const char* name;
    int32_t type, port;
  } cases[] = {
      {"serial COM3", fwl::kLinkSerial, 3},
      {"port-numbered 2", fwl::kLinkPort, 2},
      {"USB", fwl::kLinkUsb, 0},
      {"automatic search", fwl::kLinkAuto, 0},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fwl::CameraLink link;
    link.SetLinkType(c.type);
    link.SetPort(c.port);
    ASSERT_EQ(link.Open(true), 0);
    int32_t settled = -1;
    link.GetLinkType(&settled);
    EXPECT_EQ(settled, c.type == fwl::kLinkAuto ? fwl::kLinkSerial : c.type);
    for (size_t size : {size_t(1), size_t(5120), size_t(5121), size_t(70000)}) {
      const std::string data = Bytes(size, seed++);
      const std::string location = "/SYSTEM/F" + std::to_string(size) + ".BIN";
      const int32_t length = int32_t(size);
      ASSERT_EQ(fwl::UploadFile(link, 0x66696C65, location.c_str(), data.data(), &length, nullptr, nullptr), 0);
      EXPECT_EQ(ReadFile(card_ / location.substr(1)), data);
      std::string back(size, '\0');
      ASSERT_EQ(fwl::DownloadFile(link, 0x66696C65, location.c_str(), back.data(), &length, nullptr, nullptr), 0);
      EXPECT_EQ(back, data);
    }
    EXPECT_EQ(link.Open(false), 0);
  }
}

TEST_F(EndToEnd, SoundClipsComeBackWhole) {
  Start({"--usb"});
  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkUsb);
  ASSERT_EQ(link.Open(true), 0);
  for (size_t size : {size_t(700), size_t(5116 * 2 + 2)}) {
    SCOPED_TRACE(size);
    const std::string data = Bytes(size, uint32_t(size));
    const int32_t length = int32_t(size);
    ASSERT_EQ(fwl::UploadFile(link, 0x66696C65, "/SOUND/CLIP.WAV", data.data(), &length, nullptr, nullptr), 0);
    std::string back(size, '\0');
    ASSERT_EQ(fwl::DownloadFile(link, 0x6175646F, "/SOUND/CLIP.WAV", back.data(), &length, nullptr, nullptr), 0);
    EXPECT_EQ(back, data);
  }
  link.Open(false);
}

TEST_F(EndToEnd, TheUpdatesCameraSequenceWritesTheFourFiles) {
  for (const char* model : {"qv410", "qv460"}) {
    SCOPED_TRACE(model);
    Stop();
    std::filesystem::remove_all(card_ / "SYSTEM");
    EditProfile(model[4] == '1' ? [](vcam::Profile& p) {
      p.model = "qv410";
      p.product = "ORVIK LUMAVISTA QV410";
    } : [](vcam::Profile& p) {
      p.model = "qv460";
      p.product = "ORVIK LUMAVISTA QV460";
    });
    Start({"--serial"});
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    const std::string upper = model[4] == '1' ? "410" : "460";
    const std::string images[2] = {Bytes(12345, 7), Bytes(5120, 8)};
    const std::string cam = "installer", crs = Bytes(6000, 9);
    const std::string paths[4] = {"/SYSTEM/QV" + upper + "105.BIN", "/SYSTEM/RS" + upper + "105.BIN",
                                  "/SYSTEM/UPDATE.CAM", "/SYSTEM/UPDATE.CRS"};
    const std::string* contents[4] = {&images[0], &images[1], &cam, &crs};
    fwl::CameraSequenceFile files[4];
    for (int i = 0; i < 4; ++i) files[i] = {paths[i].c_str(), contents[i]->data(), int32_t(contents[i]->size())};
    fwl::CameraSequenceReport report;
    EXPECT_EQ(fwl::RunCameraSequence(fwl::kLinkSerial, 3, 0, files, report), 0);
    EXPECT_EQ(report.modelCode, model[4] == '1' ? 111 : 110);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFile(card_ / paths[i].substr(1)), *contents[i]) << paths[i];
    EXPECT_FALSE(report.progress.empty());
  }
}

TEST_F(EndToEnd, NoCardGivesNoMemoryCardAndWritesNothing) {
  EditProfile([](vcam::Profile& p) { p.cardInserted = false; });
  Start({"--serial"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  const std::string data = "x";
  fwl::CameraSequenceFile files[4] = {{"/SYSTEM/QV410105.BIN", data.data(), 1}, {"/SYSTEM/RS410105.BIN", data.data(), 1},
                                      {"/SYSTEM/UPDATE.CAM", data.data(), 1}, {"/SYSTEM/UPDATE.CRS", data.data(), 1}};
  fwl::CameraSequenceReport report;
  EXPECT_EQ(fwl::RunCameraSequence(fwl::kLinkSerial, 3, 0, files, report), -1027);
  EXPECT_EQ(report.failedStep, fwl::CameraSequenceStep::kStatus);
  EXPECT_FALSE(std::filesystem::exists(card_ / "SYSTEM/QV410105.BIN"));
}

}  // namespace

namespace {

TEST_F(EndToEnd, TheTraceShowsTheWriteRequestBytes) {
  const auto trace = dir_ / "trace.txt";
  Start({"--serial", "--trace", trace.string()});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkSerial);
  link.SetPort(3);
  ASSERT_EQ(link.Open(true), 0);
  const std::string data = "0123456789";
  const int32_t length = int32_t(data.size());
  ASSERT_EQ(fwl::UploadFile(link, 0x66696C65, "/SYSTEM/T.BIN", data.data(), &length, nullptr, nullptr), 0);
  link.Open(false);
  Stop();
  const std::string text = ReadFile(trace);
  // The write request: length 86 (12-byte head + 52-byte name record + three values + 10 bytes
  // of data, less the length field), version 1, command 71 (0x47), drive 2, "SYSTEM/", "T.BIN".
  EXPECT_NE(text.find("00 00 00 56 01 00 00 00 00 47 00 00 00 00 00 02 53 59 53 54 45 4d 2f"), std::string::npos)
      << text;
}

}  // namespace
