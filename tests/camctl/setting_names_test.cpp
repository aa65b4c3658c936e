// Settings given by their meaning become the codes the camera object takes; anything else is
// left for the code's own checks.
#include <gtest/gtest.h>

#include "camctl/camctl_run.h"
#include "fwloader/camera/camera.h"
#include "tools/camctl/setting_names.h"

namespace {

using fwl::cam::kModelQV410;
using fwl::cam::kModelQV460;

TEST(CamctlSettingNames, MeaningsBecomeCodesPerModel) {
  const struct {
    const char* given;
    int32_t model;
    const char* sent;
  } cases[] = {
      {"flty=FlashPix", kModelQV410, "flty=1"},
      {"flty=jpeg", kModelQV460, "flty=0"},
      {"mcap=time-lapse", kModelQV410, "mcap=2"},
      {"mcap=Burst", kModelQV410, "mcap=1"},
      {"ssiz=640x480", kModelQV410, "ssiz=4"},
      {"ssiz=1536 x 1024", kModelQV460, "ssiz=0"},
      // Zoom by its value, each model by its own codes.
      {"zpos=zoom140", kModelQV410, "zpos=12"},
      {"zpos=zoom value 140", kModelQV460, "zpos=1"},
      {"zpos=zoom300", kModelQV410, "zpos=zoom300"},  // the QV410 has no such zoom: left as given
      {"focus=macro", kModelQV410, "focus=3"},
      {"ssvl=on", kModelQV460, "ssvl=1"},
      {"ssvl=off", kModelQV460, "ssvl=0"},
      // Codes, coefficients and text that names nothing stay as they are.
      {"zpos=12", kModelQV410, "zpos=12"},
      {"flty=-1", kModelQV410, "flty=-1"},
      {"wbcr=coefficient 0.2500", kModelQV410, "wbcr=coefficient 0.2500"},
      {"flty=GIF", kModelQV410, "flty=GIF"},
      {"flty", kModelQV410, "flty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(camctl::CodeForMeaning(c.given, c.model), c.sent) << c.given;
}

TEST(CamctlSettingNames, MeaningsOfAKeyAreWhatSetTakes) {
  for (const int32_t model : {kModelQV410, kModelQV460})
    for (const char* key : {"flty", "mcap", "ssiz", "zpos", "xmod", "wmod", "ssvl"})
      for (const std::string& meaning : camctl::MeaningsOf(key, model)) {
        const std::string sent = camctl::CodeForMeaning(std::string(key) + "=" + meaning, model);
        EXPECT_NE(sent, std::string(key) + "=" + meaning) << key << " " << meaning;
      }
  EXPECT_TRUE(camctl::MeaningsOf("wbcr", kModelQV410).empty());
}

}  // namespace

namespace {

// The completion does not offer local files where a camera path is wanted, does offer them for
// a file to write, and completes settings set's keys.
TEST(CamctlSettingNames, CompletionKnowsCameraPathsAndSettingsKeys) {
  const camctltest::Outcome bash = camctltest::RunCamctl({"--generate", "bash"});
  ASSERT_EQ(bash.code, 0) << bash.err;
  const auto arguments = [&](const std::string& command) {
    const size_t at = bash.out.find("        '" + command + "')\n            case $2 in\n");
    EXPECT_NE(at, std::string::npos) << command;
    return at == std::string::npos ? std::string()
                                   : bash.out.substr(at, bash.out.find("esac", at) - at);
  };
  EXPECT_NE(arguments("info").find("0) echo 'none'"), std::string::npos) << arguments("info");
  EXPECT_NE(arguments("get").find("0) echo 'none'"), std::string::npos) << arguments("get");
  EXPECT_NE(arguments("get").find("1) echo 'file'"), std::string::npos) << arguments("get");
  EXPECT_NE(arguments("rm").find("*) echo 'none'"), std::string::npos) << arguments("rm");
  EXPECT_NE(arguments("settings set").find("words flty= smod="), std::string::npos);
}

}  // namespace
