/*
 * Tests the mkcrs tool through mkcrs::Run, which takes the argument list with no program name and
 * writes to two string streams. build packs numbered sounds and an icon into one resource file,
 * list reports its entries as text or JSON, and embed writes the file's bytes out as C++ source.
 * One test also loads the default resource file made under QV_BINARY_DIR with qv::CrsFile and
 * checks its sounds and icon directly through Find, Data and ParseSoundResource.
 */
#include "tools/mkcrs/mkcrs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "common/byteorder.h"
#include "common/test_util.h"

namespace {

// The assets and the default resource file are both found under the build's QV_BINARY_DIR.
const std::filesystem::path kAssets = std::filesystem::path(QV_BINARY_DIR) / "assets";
// The order matters: sound i gets ID -1001 - i, so intro is -1001 and alert is -1010.
const char* const kSoundNames[] = {"intro", "shutter", "softkey", "menu",  "burst",
                                   "arrow", "repeat",  "type",    "erase", "alert"};

class Mkcrs : public ::testing::Test {
 protected:

  // Unlike a main function, mkcrs::Run takes the arguments without a program name. Both streams
  // are emptied so that each check sees only this call's output.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return mkcrs::Run(args, out_, err_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  qvtest::ScratchDir scratch_;
  const std::filesystem::path dir_ = scratch_.path();
  std::ostringstream out_;
  std::ostringstream err_;
};

// Ten sounds plus one icon give the 11 resources that list reports. The sounds use the separate
// "--sound ID=FILE" form and the icon uses the joined "--icon=ID=FILE" form.
TEST_F(Mkcrs, BuildsAndListsTheAssets) {
  std::vector<std::string> args = {"build", Path("UPDATE.CRS")};
  for (int i = 0; i < 10; ++i) {
    args.push_back("--sound");
    args.push_back(std::to_string(-1001 - i) + "=" + (kAssets / kSoundNames[i]).string() + ".wav");
  }
  args.push_back("--icon=-8888=" + (kAssets / "camera.png").string());
  ASSERT_EQ(Run(args), mkcrs::kExitOk) << err_.str();

  ASSERT_EQ(Run({"list", Path("UPDATE.CRS")}), mkcrs::kExitOk) << err_.str();
  const std::string text = out_.str();
  EXPECT_NE(text.find("11 resources"), std::string::npos) << text;
  // For -1001, 6063 samples at 11025 Hz last 6063 / 11025 ≈ 0.550 s. The 6075-byte resource is 12
  // bytes longer than its samples.
  EXPECT_NE(text.find("'snd '    -1001     6075  sound, 11025 Hz, 6063 samples, 0.550 s"), std::string::npos) << text;
  EXPECT_NE(text.find("'cicn'    -8888     6404  colour icon, 40x40"), std::string::npos) << text;

  ASSERT_EQ(Run({"list", "--json", Path("UPDATE.CRS")}), mkcrs::kExitOk);
  EXPECT_NE(out_.str().find("{\"type\": \"snd \", \"id\": -1010,"), std::string::npos);
  EXPECT_NE(out_.str().find("\"sampleRate\": 11025"), std::string::npos);
  EXPECT_NE(out_.str().find("\"width\": 40, \"height\": 40"), std::string::npos);

  // The same as the default file the build made from the same assets.
  std::ifstream a(Path("UPDATE.CRS"), std::ios::binary);
  // The build must be byte-for-byte repeatable. The four-iterator std::equal also fails when one
  // file is longer than the other.
  std::ifstream b(std::filesystem::path(QV_BINARY_DIR) / "UPDATE.CRS", std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {},
                         std::istreambuf_iterator<char>(b), {}));
}

// The default file's sounds are checked directly: each is 11025 Hz, lasts between 0.049 and 0.6 s,
// and has a peak of at least 100 from the 8-bit midpoint 128. All ten must have different samples.
// The icon's corners must be transparent and its middle opaque.
TEST_F(Mkcrs, DefaultResourcesAreDistinctShortSoundsAndATransparentIcon) {
  qv::CrsFile file;
  std::string error;
  ASSERT_TRUE(file.Load(std::filesystem::path(QV_BINARY_DIR) / "UPDATE.CRS", &error)) << error;
  std::set<std::vector<uint8_t>> distinct;
  for (int16_t id = -1001; id >= -1010; --id) {
    const qv::CrsEntry* e = file.Find(qv::kCrsTypeSound, id);
    ASSERT_NE(e, nullptr) << id;
    qv::CrsSoundInfo info;
    ASSERT_TRUE(qv::ParseSoundResource(file.Data(*e), info, &error));
    EXPECT_EQ(info.sampleRate, 11025u);
    // Duration is sampleBytes / sampleRate. For example, 6063 bytes give 0.550 s, within the range
    // checked below.
    const double seconds = double(info.sampleBytes) / info.sampleRate;
    EXPECT_GE(seconds, 0.049) << id;
    EXPECT_LE(seconds, 0.6) << id;
    const auto samples = file.Data(*e).subspan(info.dataOffset, info.sampleBytes);
    int peak = 0;
    // Samples are unsigned 8-bit around 128, so a peak of 100 out of a possible 128 rules out
    // near-silent sounds.
    for (uint8_t v : samples) peak = std::max(peak, std::abs(int(v) - 128));
    EXPECT_GE(peak, 100) << id << " is loud enough";
    distinct.emplace(samples.begin(), samples.end());
  }
  // The set keeps one copy of each distinct sample buffer, so a size of 10 means no two sounds
  // share their samples.
  EXPECT_EQ(distinct.size(), 10u);

  const qv::CrsEntry* icon = file.Find(qv::kCrsTypeIcon, -8888);
  ASSERT_NE(icon, nullptr);
  const auto data = file.Data(*icon);
  // The icon data begins with the width and the height as big-endian 16-bit values, followed by
  // four bytes per pixel.
  const int w = qv::GetBE16(data.data());
  const int h = qv::GetBE16(data.data() + 2);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 40);
  // Alpha is the fourth byte of each pixel: 4 + (y × w + x) × 4 + 3. For the last pixel of a 40x40
  // icon that is 4 + 1599 × 4 + 3 = 6403, the final byte of a 6404-byte resource.
  auto alpha = [&](int x, int y) { return data[4 + (size_t(y) * w + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0) << "corners are transparent";
  EXPECT_EQ(alpha(w - 1, h - 1), 0);
  EXPECT_EQ(alpha(w / 2, h / 2), 255) << "the middle is opaque";
}

TEST_F(Mkcrs, ExitCodesAndErrors) {
  const std::string wav = (kAssets / "intro.wav").string();
  // A file holding only four bytes gives list and embed a header too short to read.
  std::ofstream(Path("bad.crs")) << "QCRS";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string error;  // in the error output
  };
  // An empty error string is found at position 0 of any output, so those cases check only the exit
  // code. IDs must fit in 16 bits signed, so 40000 is refused.
  const Case cases[] = {
      {{}, mkcrs::kExitUsage, "A subcommand is required"},
      {{"frobnicate"}, mkcrs::kExitUsage, ""},
      {{"build"}, mkcrs::kExitUsage, "OUT is required"},
      {{"build", Path("o.crs"), "--sound", "x.wav"}, mkcrs::kExitUsage,
       "--sound x.wav: expected ID=FILE"},
      {{"build", Path("o.crs"), "--sound", "40000=" + wav}, mkcrs::kExitUsage,
       "ID must be a whole number from -32768 to 32767"},
      {{"build", Path("o.crs"), "--sound", "-1=" + wav, "--sound", "-1=" + wav},
       mkcrs::kExitUsage, "resource 'snd ' -1 given twice"},
      {{"build", Path("o.crs"), "--sound", "-1=" + Path("none.wav")}, mkcrs::kExitBadInput,
       Path("none.wav") + ": no such file"},
      {{"build", Path("o.crs"), "--icon", "-1=" + wav}, mkcrs::kExitBadInput,
       wav + ": not a PNG file"},
      {{"build", Path("no/such/dir/o.crs"), "--sound", "-1=" + wav}, mkcrs::kExitBadInput,
       "cannot write the file"},
      {{"list", Path("bad.crs")}, mkcrs::kExitBadInput,
       "mkcrs list: " + Path("bad.crs") + ": truncated header (4 bytes)\n"},
      {{"embed", Path("bad.crs"), Path("out.cpp")}, mkcrs::kExitBadInput, "truncated header"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(Run(c.args), c.code) << line << err_.str();
    EXPECT_NE(err_.str().find(c.error), std::string::npos) << line << err_.str();
  }
  // A failed embed must not leave a partial source file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("out.cpp")));
  for (const char* sub : {"build", "list", "embed"}) {
    EXPECT_EQ(Run({sub, "--help"}), mkcrs::kExitOk);
    EXPECT_NE(out_.str().find("Usage:"), std::string::npos) << sub;
  }
}

// One sound is built with ID -5, then embedded. The source must open with the file's first eight
// bytes in the expected order and must state the file's size.
TEST_F(Mkcrs, EmbedsTheFileBytes) {
  ASSERT_EQ(Run({"build", Path("a.crs"), "--sound=-5=" + (kAssets / "type.wav").string()}), 0);
  ASSERT_EQ(Run({"embed", Path("a.crs"), Path("a.cpp")}), mkcrs::kExitOk) << err_.str();
  std::ifstream in(Path("a.cpp"));
  const std::string source{std::istreambuf_iterator<char>(in), {}};
  const auto size = std::filesystem::file_size(Path("a.crs"));
  EXPECT_NE(source.find("0x51, 0x43, 0x52, 0x53, 0x00, 0x01, 0x00, 0x01,"), std::string::npos);
  EXPECT_NE(source.find("kDefaultUpdateCrsSize = " + std::to_string(size) + ";"),
            std::string::npos);
  // The count works only while the rest of the emitted source contains no letter x outside the 0x
  // prefixes.
  EXPECT_EQ(size_t(std::count(source.begin(), source.end(), 'x')), size) << "one 0x.. a byte";
}

}  // namespace
