// The package tool: build, inspect and verify, driven through its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/image.h"
#include "common/test_util.h"
#include "tools/fwpkg/fwpkg.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture. SetUp writes a 70000-byte firmware input and a 5000-byte
// resource input into the scratch folder. The helpers below call fwpkg::Main in process, with
// string streams in place of the console, so a test can read each command's output and exit code.
class FwpkgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 70000 bytes is more than one 64 KiB sector (65536), so the built firmware spans sectors 0
    // and 1, as the first test expects.
    WriteFile("fw.raw", std::string(70000, 'F'));
    WriteFile("rs.raw", std::string(5000, 'R'));
  }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::vector<uint8_t> ReadFile(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) const {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
  }
  // The program name goes in as argv[0], and argv points into the strings of args itself, which
  // live until Main returns because args is a by-value parameter. Both streams are emptied first
  // so that each check sees only this run's output.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "fwpkg");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    out_.str("");
    err_.str("");
    return fwpkg::Main(int(argv.size()), argv.data(), out_, err_);
  }
  // Builds model qv410, version 105, from the two inputs. Extra options go before the output
  // folder, which stays the last argument.
  int Build(const std::string& outdir, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--model", "qv410", "--version", "105", "--firmware",
                                     (dir_ / "fw.raw").string(), "--resources", (dir_ / "rs.raw").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir_ / outdir).string());
    return Run(args);
  }
  // Every file of a folder and its bytes.
  std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& folder) const {
    // Only the folder's top level is read, keyed by file name. Comparing two snapshots shows
    // whether a command wrote, removed or added any file.
    std::map<std::string, std::vector<uint8_t>> files;
    for (auto& e : fs::directory_iterator(folder)) files[e.path().filename()] = ReadFile(e.path());
    return files;
  }

  // scratch_ is declared before dir_, so it is constructed first and dir_ can take its path.
  // Swapping the two declarations would ask an unconstructed object for its path.
  qvtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  std::ostringstream out_, err_;
};

}  // namespace

// The file names join the model and the version: qv410 with 105 gives qv410105.bin and
// rs410105.bin.
TEST_F(FwpkgTest, BuildWritesTheFourFilesThatTheInstallerAccepts) {
  ASSERT_EQ(Build("pkg"), 0) << err_.str();
  for (const char* name : {"qv410105.bin", "rs410105.bin", "update.cam", "update.crs"}) {
    EXPECT_TRUE(fs::exists(dir_ / "pkg" / name)) << name;
  }
  auto before = Snapshot(dir_ / "pkg");
  EXPECT_EQ(Run({"verify", "--model", "qv410", (dir_ / "pkg").string()}), 0) << out_.str() << err_.str();
  EXPECT_NE(out_.str().find("accepted"), std::string::npos);
  EXPECT_EQ(Snapshot(dir_ / "pkg"), before);  // verification only reads the package

  // Both images are given to inspect together, so they are checked as one set, and each one's
  // sector range is reported.
  EXPECT_EQ(Run({"inspect", (dir_ / "pkg/qv410105.bin").string(), (dir_ / "pkg/rs410105.bin").string()}), 0)
      << out_.str();
  EXPECT_NE(out_.str().find("well formed"), std::string::npos);
  // The firmware image goes to sectors 0 and 1, the resources to sector 16.
  EXPECT_NE(out_.str().find("first sector 0, 2 sector(s): 0 1"), std::string::npos) << out_.str();
  // Sectors are 64 KiB counted from 0xFFE00000, so sector 16 begins at 0xFFE00000 + 16 × 0x10000 =
  // 0xFFF00000.
  EXPECT_NE(out_.str().find("first sector 16, 1 sector(s): 16"), std::string::npos) << out_.str();

  // Existing files are kept unless asked.
  EXPECT_EQ(Build("pkg"), fwpkg::kExitBadInput);
  // The same build without --force returns kExitBadInput because the package's files already
  // exist; with --force it overwrites them and succeeds.
  EXPECT_EQ(Build("pkg", {"--force"}), 0);
}

// Each case starts from a fresh copy of the good package. It either damages the copy or changes
// the camera identity passed to verify, then expects an exit code and, where given, a log line.
// Whatever the outcome, verify must leave every file of the copy unchanged.
TEST_F(FwpkgTest, VerifyAgreesWithTheInstaller) {
  ASSERT_EQ(Build("good"), 0);
  struct Case {
    const char* name;
    std::vector<std::string> identity;
    // damage is null when the package stays intact and only the identity differs.
    void (*damage)(const fs::path& pkg);
    int code;
    // logLine is null when only the exit code is checked. For the installer's own files it is just
    // the file name, so any message that names the file passes.
    const char* logLine;
  } cases[] = {
      {"accepted", {"--model", "qv410"}, nullptr, 0, nullptr},
      {"newer camera", {"--firmware", "1.0.6"}, nullptr, fwpkg::kExitVerifyIncompatible,
       "log: Camera incompible with files."},
      {"other model", {"--model", "qv460"}, nullptr, fwpkg::kExitVerifyMissing, "log: missing QV460nnn.BIN"},
      {"no resources", {}, [](const fs::path& p) { fs::remove(p / "update.crs"); }, fwpkg::kExitVerifyMissing,
       "log: /B/SYSTEM/UPDATE.CRS is missing"},
      {"corrupt image", {},
       [](const fs::path& p) {
         // One byte of the image file is overwritten in place and the size is kept. Only the
         // checksum can catch this change.
         std::fstream f(p / "qv410105.bin", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put('X');
       },
       fwpkg::kExitVerifyCorrupt, "log: image checksum doesn't match"},
      {"firmware placed over the resources", {},
       [](const fs::path& p) {
         // A 70000-byte firmware image placed at the resources' default start lies on top of the
         // 5000-byte resource image in the same flash.
         fwpkg::ImageSpec s;
         s.startAddress = fwpkg::kDefaultResourceStart;
         s.image.assign(70000, 'F');
         const std::vector<uint8_t> file = fwpkg::BuildImageFile(s);
         std::ofstream(p / "qv410105.bin", std::ios::binary)
             .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
       },
       fwpkg::kExitVerifyCorrupt, "log: firmware and resource images overlap in the flash"},
      {"firmware in the boot sectors", {},
       [](const fs::path& p) {
         fwpkg::ImageSpec s;
         // 60000 bytes is 0xEA60, so the image covers 0xFFFF0000 to 0xFFFFEA5F inclusive. This is
         // the range the expected log line names.
         s.startAddress = 0xFFFF0000;
         s.image.assign(60000, 'F');
         const std::vector<uint8_t> file = fwpkg::BuildImageFile(s);
         std::ofstream(p / "qv410105.bin", std::ios::binary)
             .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
       },
       fwpkg::kExitVerifyCorrupt, "log: image at FFFF0000 to FFFFEA5F would erase or program the boot sectors"},
      {"resources erasing the firmware's last sector", {},
       [](const fs::path& p) {
         // The firmware covers 0xFFE00000 to 0xFFE1116F (70000 = 0x11170 bytes). Resources at
         // 0xFFE12000 share no byte with it, but they start in the same sector 1, and the erase of
         // that sector comes after the firmware is written.
         fwpkg::ImageSpec s;
         s.fileType = fwpkg::kTypeRsrc;
         s.startAddress = 0xFFE12000;  // the firmware's 70000 bytes end in sector 1
         s.image.assign(5000, 'R');
         const std::vector<uint8_t> file = fwpkg::BuildImageFile(s);
         std::ofstream(p / "rs410105.bin", std::ios::binary)
             .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
       },
       fwpkg::kExitVerifyCorrupt, "log: firmware and resource images overlap in the flash"},
      // The installer's own files as an interrupted copy leaves them: the camera would not start.
      {"installer resources cut after two blocks", {},
       [](const fs::path& p) { fs::resize_file(p / "update.crs", 10240); }, fwpkg::kExitVerifyCorrupt,
       "update.crs"},
      {"installer file cut short", {}, [](const fs::path& p) { fs::resize_file(p / "update.cam", 12); },
       fwpkg::kExitVerifyCorrupt, "update.cam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all runs first so that damage from the previous case never carries into this copy.
    fs::remove_all(dir_ / "case");
    fs::copy(dir_ / "good", dir_ / "case");
    if (c.damage) c.damage(dir_ / "case");
    // The snapshot is taken after the damage, so it records the package exactly as verify receives
    // it.
    auto before = Snapshot(dir_ / "case");
    std::vector<std::string> args = {"verify"};
    // An empty identity adds no options, which leaves verify's own defaults in force.
    args.insert(args.end(), c.identity.begin(), c.identity.end());
    args.push_back((dir_ / "case").string());
    EXPECT_EQ(Run(args), c.code) << out_.str() << err_.str();
    if (c.logLine) {
      EXPECT_NE(out_.str().find(c.logLine), std::string::npos) << out_.str();
    }
    EXPECT_EQ(Snapshot(dir_ / "case"), before);  // even a corrupt package is left as it was
  }
}

// Damaged copies of a good firmware image must be refused by inspect with the expected exit code
// and a message that names the fault.
TEST_F(FwpkgTest, InspectReportsRefusalsAndDangers) {
  ASSERT_EQ(Build("pkg"), 0);
  const std::vector<uint8_t> good = ReadFile(dir_ / "pkg/qv410105.bin");
  // variant copies the good image, applies change, and writes the result under name in the scratch
  // folder. By default it calls Reseal on the changed bytes. The two cases that cut the file skip
  // Reseal, and so does the case that zeroes the header size and the trailer offset.
  auto variant = [&](const std::string& name, auto change, bool reseal = true) {
    std::vector<uint8_t> f = good;
    change(f);
    if (reseal) fwpkg::Reseal(f, true, true);
    WriteBytes(dir_ / name, f);
    return (dir_ / name).string();
  };
  // Offset 4 of the image file holds the header size, offset 8 the trailer offset and offset 24
  // the base address, as the cases write them. The last eight bytes hold the 'DONE' tag record:
  // done.bin cuts them off, and tag.bin inserts an unknown 'XXXX' record just before them. A
  // trailer offset of 0xFFFFFF00 points far past the end of a file of about 70000 bytes.
  struct Case {
    std::string file;
    int code;
    // says is searched for in standard output and error together, so a case does not have to fix
    // which stream carries its message.
    const char* says;
  } cases[] = {
      {(dir_ / "absent.bin").string(), fwpkg::kExitBadInput, "cannot open"},
      {(fs::create_directory(dir_ / "nothing"), dir_ / "nothing").string(), fwpkg::kExitBadInput,
       "is a folder without image files"},
      {variant("short.bin", [](auto& f) { f.resize(40); }, false), fwpkg::kExitBadInput, "truncated header"},
      {variant("tag.bin", [](auto& f) { f.insert(f.end() - 8, {'X', 'X', 'X', 'X', 0, 0, 0, 0}); }),
       fwpkg::kExitRefused, "unknown tag 'XXXX'"},
      {variant("done.bin", [](auto& f) { f.resize(f.size() - 8); }, false), fwpkg::kExitRefused,
       "'DONE' tag not found"},
      {variant("offset.bin", [](auto& f) { qv::PutBE32(&f[8], 0xFFFFFF00); }), fwpkg::kExitRefused,
       "lies outside the file"},
      // Base addresses that move the installer's erase into the boot sectors or past them.
      {variant("top.bin", [](auto& f) { qv::PutBE32(&f[24], 0xFF000000); }), fwpkg::kExitRefused,
       "erases the whole chip"},
      {variant("base.bin", [](auto& f) { qv::PutBE32(&f[24], 0xFFC00000); }), fwpkg::kExitRefused,
       "base address 0xFFC00000 is not 0xFFE00000"},
      // Header size and trailer offset 0: the installer's count gives no sector at all.
      {variant("nothing.bin", [](auto& f) { qv::PutBE32(&f[4], 0), qv::PutBE32(&f[8], 0); }, false),
       fwpkg::kExitRefused, "lies outside the sectors the installer erases for it (none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Run({"inspect", c.file}), c.code);
    EXPECT_NE((out_.str() + err_.str()).find(c.says), std::string::npos) << out_.str() << err_.str();
  }

  // Images of one set that overlap in flash: the later one would overwrite the earlier.
  ASSERT_EQ(Build("overlap", {"--resources-start", "0xFFE10000"}), 0);
  // The build put the resources at 0xFFE10000, the start of sector 1, and the 70000-byte firmware
  // still has bytes there up to 0xFFE1116F. The two ranges therefore overlap, and the JSON report
  // must say accepted false.
  EXPECT_EQ(Run({"inspect", "--json", (dir_ / "overlap/qv410105.bin").string(),
                 (dir_ / "overlap/rs410105.bin").string()}), fwpkg::kExitRefused);
  EXPECT_NE(out_.str().find("flash range overlaps"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("\"accepted\": false"), std::string::npos);
}

// Where an image lies and what the installer's sector arithmetic does around it; a package
// folder stands for its image files.
TEST_F(FwpkgTest, InspectChecksWhereTheImagesGo) {
  // image writes a file of 0x33 bytes with the given type, start and length into its own
  // subfolder. A path can then stand for a single file or, later, for a folder that holds a whole
  // set.
  auto image = [&](const std::string& name, uint32_t type, uint32_t start, size_t bytes) {
    fwpkg::ImageSpec spec;
    spec.fileType = type;
    spec.startAddress = start;
    spec.image.assign(bytes, 0x33);
    fs::create_directories((dir_ / name).parent_path());
    WriteBytes(dir_ / name, fwpkg::BuildImageFile(spec));
    return (dir_ / name).string();
  };
  const uint32_t code = fwpkg::kTypeCode, rsrc = fwpkg::kTypeRsrc;
  // Worked ranges for the cases below. 0x20000 bytes from 0xFFE00000 fill sectors 0 and 1 exactly,
  // yet the installer's erase also takes sector 2. 0xFFFFF bytes from 0xFFF00000 end at
  // 0xFFFFFFFE. 0xFFD0 bytes from 0xFFFE0000 end at 0xFFFEFFCF, inside sector 30, but the erase
  // for that file still reaches sector 31, which begins at 0xFFFF0000.
  struct Case {
    std::string file;
    int code;
    const char* says;  // empty: no warning at all
  } cases[] = {
      {image("fine/qv410105.bin", code, 0xFFE00000, 70000), fwpkg::kExitOk, ""},
      {image("empty/qv410105.bin", code, 0xFFE00000, 0), fwpkg::kExitOk, "zero bytes"},
      {image("whole/qv410105.bin", code, 0xFFE00000, 0x20000), fwpkg::kExitOk,
       "erases sector 2 (0xFFE20000) past the image's end"},
      {image("top/rs410105.bin", rsrc, 0xFFF00000, 0xFFFFF), fwpkg::kExitRefused,
       "the image (0xFFF00000 to 0xFFFFFFFE) reaches the boot sectors"},
      {image("boot/qv410105.bin", code, 0xFFFF0000, 60000), fwpkg::kExitRefused,
       "the image (0xFFFF0000 to 0xFFFFEA5F) reaches the boot sectors"},
      {image("header/rs410105.bin", rsrc, 0xFFFE0000, 0xFFD0), fwpkg::kExitRefused,
       "the installer's erase for it reaches sector 31, and so the boot sectors"},
      {[&] {
         // The start is left at its default and the base is set to 0xFFDF0000, one 64 KiB sector
         // below 0xFFE00000. Counted from that base, the installer's erase begins at 0xFFE10000,
         // while the 1000 (0x3E8) image bytes lie at 0xFFE00000 to 0xFFE003E7.
         fwpkg::ImageSpec spec;
         spec.baseAddress = 0xFFDF0000;  // sector 0 counted from below the flash
         spec.image.assign(1000, 0x33);
         fs::create_directories(dir_ / "base");
         WriteBytes(dir_ / "base/qv410105.bin", fwpkg::BuildImageFile(spec));
         return (dir_ / "base/qv410105.bin").string();
       }(), fwpkg::kExitRefused,
       "the image (0xFFE00000 to 0xFFE003E7) lies outside the sectors the installer erases for it (0xFFE10000 to"},
      {image("role/qv410105.bin", rsrc, 0xFFE00000, 1000), fwpkg::kExitOk,
       "file type RSRC does not match its name"},
      {image("below/qv410105.bin", code, 0xFF000000, 1000), fwpkg::kExitRefused,
       "does not lie wholly inside the flash"},
      {image("odd/qv410105.bin", code, 0xFFE00001, 1000), fwpkg::kExitRefused, "is odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Run({"inspect", c.file}), c.code) << out_.str() << err_.str();
    // An empty says means that no part of the output may contain "warning". The empty, whole and
    // role cases still exit with kExitOk, but each must print its warning.
    if (*c.says == 0) {
      EXPECT_EQ(out_.str().find("warning"), std::string::npos) << out_.str();
    } else {
      EXPECT_NE(out_.str().find(c.says), std::string::npos) << out_.str();
    }
  }

  // A package folder: both images, checked as one set.
  image("set/qv410105.bin", code, 0xFFF00000, 1000);
  // Both images start at 0xFFF00000, so the set overlaps even though each file on its own lies
  // within the flash.
  image("set/rs410105.bin", rsrc, 0xFFF00000, 1000);
  EXPECT_EQ(Run({"inspect", (dir_ / "set").string()}), fwpkg::kExitRefused);
  EXPECT_NE(out_.str().find("flash range overlaps"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("rs410105.bin (1"), std::string::npos) << out_.str();

  // Resources that begin in the 64 KiB sector where the firmware ends: their erase, made after
  // the firmware is in place, would wipe the firmware's tail.
  image("tail/qv410105.bin", code, 0xFFE00000, 70000);
  // The firmware ends at 0xFFE1116F, in sector 1, and the resources start at 0xFFE12000 in that
  // same sector. Erasing sector 1 for the resources would wipe 0xFFE10000 to 0xFFE1116F of the
  // firmware.
  image("tail/rs410105.bin", rsrc, 0xFFE12000, 1000);
  EXPECT_EQ(Run({"inspect", (dir_ / "tail").string()}), fwpkg::kExitRefused);
  EXPECT_NE(out_.str().find("the installer's erase of sector 1 (0xFFE10000) for it wipes part of"),
            std::string::npos) << out_.str();
}

// Inputs that never end or block are refused before they are read.
TEST_F(FwpkgTest, EndlessAndSpecialInputsAreRefusedAtOnce) {
  // A reader of a FIFO blocks until a writer appears, so inspect has to refuse it by its file type
  // alone.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(Run({"inspect", (dir_ / "fifo").string()}), fwpkg::kExitBadInput);
  EXPECT_NE(err_.str().find("not a regular file"), std::string::npos) << err_.str();

  // /dev/zero never reaches end of file, so the build has to stop at the 1048575-byte (0xFFFFF)
  // limit instead of reading on.
  EXPECT_EQ(Run({"build", "--model", "qv410", "--version", "105", "--firmware", "/dev/zero",
                 "--resources", (dir_ / "rs.raw").string(), (dir_ / "out").string()}),
            fwpkg::kExitBadInput);
  EXPECT_NE(err_.str().find("more than 1048575 bytes"), std::string::npos) << err_.str();
  // 0x100000 is 1048576, one byte over the limit, so an ordinary file of that size is refused as
  // well, and the message gives both numbers.
  WriteFile("big.raw", std::string(0x100000, 'B'));
  EXPECT_EQ(Run({"build", "--model", "qv410", "--version", "105", "--firmware", (dir_ / "big.raw").string(),
                 "--resources", (dir_ / "rs.raw").string(), (dir_ / "out").string()}),
            fwpkg::kExitBadInput);
  EXPECT_NE(err_.str().find("1048576 bytes, an image must be at most 1048575"), std::string::npos) << err_.str();
  // A refused input leaves no image file in the output folder.
  EXPECT_FALSE(fs::exists(dir_ / "out/qv410105.bin"));
}

// Expected exit codes: no subcommand, the unknown model qv999 and a non-numeric --start each give
// kExitUsage. A --camera folder that does not exist gives kExitNoCamera instead. verify pointed at
// a path that does not exist gives kExitUsage again.
TEST_F(FwpkgTest, UsageErrors) {
  EXPECT_EQ(Run({}), fwpkg::kExitUsage);
  EXPECT_EQ(Run({"build", "--model", "qv999", "--version", "105", "--firmware", "a", "--resources", "b", "x"}),
            fwpkg::kExitUsage);
  EXPECT_EQ(Build("pkg", {"--start", "banana"}), fwpkg::kExitUsage);
  EXPECT_EQ(Run({"verify", "--camera", (dir_ / "nocamera").string(), dir_.string()}), fwpkg::kExitNoCamera);
  EXPECT_EQ(Run({"verify", (dir_ / "nothing").string()}), fwpkg::kExitUsage);
  EXPECT_EQ(Run({"inspect", "--help"}), 0);
  EXPECT_NE(out_.str().find("inspect"), std::string::npos);
  WriteFile("big.raw", std::string(0x100000, 'B'));
  EXPECT_EQ(Run({"build", "--model", "qv410", "--version", "105", "--firmware", (dir_ / "big.raw").string(),
                 "--resources", (dir_ / "rs.raw").string(), (dir_ / "out").string()}),
            fwpkg::kExitBadInput);
  EXPECT_NE(err_.str().find("at most 1048575 bytes"), std::string::npos) << err_.str();
}
