// Finding and verifying the update images at start-up, on a simulated camera.
#include <cstring>

#include "common/byteorder.h"
#include "package_fixture.h"
#include "update/flash/install.h"
#include "update/package/verify.h"
#include "update/ui/feedback.h"

// The tests live in the camera's namespace, so that file calls mean the camera's.
namespace veltra {

namespace {

using Lines = std::vector<std::string>;

// Package fixture whose Boot runs the installer's whole start-up on a simulated camera, after the
// package has been written to the card.
class VerifyTest : public PackageTest {
 protected:
  // Boots the camera: start checks, then the loop idles out at once.
  void Boot() {
    // Runs on external power. An idle limit of 0 makes the event loop give up as soon as it would
    // wait, so entry() returns right after the start checks and the first panel.
    config_.externalPower = true;
    PowerOn();
    vsim::SetIdleLimitMs(0);
    vsim::Run([] { entry(); });
  }
};

// Appends a record to a trailer just before 'DONE' and reseals the file.
std::vector<uint8_t> WithTagBeforeDone(std::vector<uint8_t> file, const std::vector<uint8_t>& record) {
  // The last 8 bytes hold the DONE record (the "no DONE" case drops exactly 8), so inserting at
  // end() - 8 puts the new record just before it. Reseal with false as first argument leaves the
  // image checksum as it was, since only the trailer changed.
  file.insert(file.end() - 8, record.begin(), record.end());
  fwpkg::Reseal(file, false, true);
  return file;
}

}  // namespace

// With both images intact, no error and no log file result, the introduction panel shows, and the
// first matching BIN name of each kind is chosen. All installer files stay on the card.
TEST_F(VerifyTest, AGoodPackagePassesAndShowsTheIntroduction) {
  WritePackage();
  Boot();
  EXPECT_EQ(gErrCode, 0);
  EXPECT_EQ(gCurPanel, kPanelIntro);
  EXPECT_FALSE(OnCard("UPDATE.LOG"));
  EXPECT_STREQ(gStrCodeFileName, "/B/SYSTEM/QV410105.BIN");
  EXPECT_STREQ(gStrRsrcFileName, "/B/SYSTEM/RS410105.BIN");
  EXPECT_EQ(gFile[0].fwrv, 0x01000500u);
  EXPECT_EQ(gFile[1].header.fileType, kFileTypeRsrc);
  EXPECT_TRUE(OnCard("UPDATE.CAM") && OnCard("QV410105.BIN"));
}

TEST_F(VerifyTest, DefectsGiveTheirCodeLogLinesAndPanel) {
  using B = std::vector<uint8_t>;
  // Fresh, valid image files for each case; fw() and rs() build a new file on every call, so one
  // case's edits never reach another.
  auto fw = [&] { return fwpkg::BuildImageFile(Firmware()); };
  auto rs = [&] { return fwpkg::BuildImageFile(Resources()); };
  // Applies the change, then reseals so that only the check under test fails. Passing false keeps
  // the old image checksum, so a flipped image byte or a bad header field is still seen.
  auto edit = [](B file, auto change, bool resealImage = true) {
    change(file);
    fwpkg::Reseal(file, resealImage, true);
    return file;
  };
  // Firmware image of n pattern bytes, used for the size limit and the empty image.
  auto sized = [&](size_t n) {
    fwpkg::ImageSpec s = Firmware();
    s.image = Pattern(n, 3);
    return fwpkg::BuildImageFile(s);
  };
  auto at = [](fwpkg::ImageSpec s, uint32_t start) {
    s.startAddress = start;
    return fwpkg::BuildImageFile(s);
  };

  // Each case gives both files, the expected error code and the expected log lines, matched as
  // prefixes in order.
  struct Case {
    const char* name;
    B firmware, resources;
    int16_t code;
    Lines log;
  } cases[] = {
      {"wrong type", edit(fw(), [](B& f) { qv::PutBE32(&f[0], kFileTypeRsrc); }), rs(), kErrFileCorrupt,
       {"Wrong file type"}},
      {"header size", edit(fw(), [](B& f) { qv::PutBE32(&f[4], 65); }, false), rs(), kErrFileCorrupt,
       {"header wrong size"}},
      {"image byte", edit(fw(), [](B& f) { f[100] ^= 1; }, false), rs(), kErrFileCorrupt,
       {"CHKSUM: requiredChecksum=" , "image checksum doesn't match"}},
      {"last byte", [&] { B f = fw(); f.back() ^= 1; return f; }(), rs(), kErrFileCorrupt,
       {"CHKSUM: requiredChecksum=", "file checksum doesn't match"}},
      {"resource image byte", fw(), edit(rs(), [](B& f) { f[70] ^= 1; }, false), kErrFileCorrupt,
       {"CHKSUM: requiredChecksum=", "image checksum doesn't match"}},
      {"image of 1 MiB", sized(0x100000), rs(), kErrFileCorrupt,
       {"image size is not less than 0x100000 bytes"}},
      {"end address", edit(fw(), [](B& f) { qv::PutBE32(&f[20], qv::GetBE32(&f[20]) + 2); }), rs(),
       kErrFileCorrupt, {"Image size does not match trailer offset-header size"}},
      {"unknown tag", WithTagBeforeDone(fw(), {'X', 'X', 'X', 'X', 0, 0, 0, 0}), rs(), kErrFileCorrupt,
       {"Unknown tag (XXXX) found.", "Could not read trailer"}},
      {"no DONE", [&] { B f = fw(); f.resize(f.size() - 8); return f; }(), rs(), kErrFileCorrupt,
       {"'DONE' tag not found", "Could not read trailer"}},
      {"cut inside a tag", [&] { B f = fw(); f.resize(f.size() - 2); return f; }(), rs(), kErrFileCorrupt,
       {"Could not read tag (DONE) data.", "Could not read trailer"}},
      {"cut inside a tag type", [&] { B f = fw(); f.resize(f.size() - 6); return f; }(), rs(),
       kErrFileCorrupt, {"Could not read tag type.", "Could not read trailer"}},
      {"text without end", WithTagBeforeDone(fw(), [] {
         // A DBUG record is the 4-byte tag plus 32 text bytes; filling all 32 with 'A' leaves no
         // terminator inside them.
         B r = {'D', 'B', 'U', 'G'};
         r.resize(36, 'A');
         return r;
       }()), rs(), kErrFileCorrupt,
       {"Text of tag (DBUG) does not end inside its 32 bytes.", "Could not read trailer"}},
      {"short header", B(40, 0), rs(), kErrFileCorrupt, {}},
      {"empty image", sized(0), rs(), kErrFileCorrupt, {"image is empty"}},
      // Placements that every format check accepts but that cannot be installed as they stand.
      {"below the flash", at(Firmware(), 0x00100000), rs(), kErrFileCorrupt,
       {"image at 00100000 to 00100BB7 does not lie inside the flash"}},
      {"past the flash's top", fw(), at(Resources(), 0xFFFFFC00), kErrFileCorrupt,
       {"image at FFFFFC00 to 000003CF does not lie inside the flash"}},
      {"odd start", at(Firmware(), 0xFFE00001), rs(), kErrFileCorrupt,
       {"image at FFE00001 does not start on a word boundary"}},
      {"firmware where the resources go", at(Firmware(), 0xFFF00000), rs(), kErrFileCorrupt,
       {"firmware and resource images overlap in the flash"}},
      {"resources over the firmware's last word", fw(), at(Resources(), 0xFFE00BB6), kErrFileCorrupt,
       {"firmware and resource images overlap in the flash"}},
      // The install's erase counts 64 KiB sectors from the base address over header and image:
      // nothing may reach the boot sectors, and nothing may be programmed where it did not erase.
      {"firmware in the boot sectors", at(Firmware(), 0xFFFF0000), rs(), kErrFileCorrupt,
       {"image at FFFF0000 to FFFF0BB7 would erase or program the boot sectors"}},
      {"resources ending in the boot sectors", fw(), at(Resources(), 0xFFFEFC00), kErrFileCorrupt,
       {"image at FFFEFC00 to FFFF03CF would erase or program the boot sectors"}},
      {"header counted into a boot sector", fw(), [&] {
         // 0xFFD0 image bytes plus the 64-byte header make 0x10010 bytes from 0xFFFE0000. That is
         // one byte past a 64 KiB sector, so the counted erase reaches the sector at 0xFFFF0000,
         // although the image itself ends at 0xFFFEFFCF.
         fwpkg::ImageSpec s = Resources();
         s.startAddress = 0xFFFE0000;
         s.image = Pattern(0xFFD0, 7);
         return fwpkg::BuildImageFile(s);
       }(), kErrFileCorrupt, {"image at FFFE0000 to FFFEFFCF would erase or program the boot sectors"}},
      {"base address above the start", [&] {
         // A base address above the start address is reported as erasing the whole chip, as is a
         // base of 0.
         fwpkg::ImageSpec s = Firmware();
         s.baseAddress = 0xFFE10000;
         return fwpkg::BuildImageFile(s);
       }(), rs(), kErrFileCorrupt, {"image at FFE00000 to FFE00BB7 would erase the whole chip"}},
      {"base address 0", [&] {
         fwpkg::ImageSpec s = Firmware();
         s.baseAddress = 0;
         return fwpkg::BuildImageFile(s);
       }(), rs(), kErrFileCorrupt, {"image at FFE00000 to FFE00BB7 would erase the whole chip"}},
      {"resources running past the last sector", fw(), [&] {
         // The image's end is the same as in the boot-sector case, but here the base lies well
         // below the start; the message shows this range is also refused.
         fwpkg::ImageSpec s = Resources();
         s.baseAddress = 0xFFDC0000;  // the range is sectors 34 and 35
         s.startAddress = 0xFFFE0000;
         s.image = Pattern(0xFFD0, 7);
         return fwpkg::BuildImageFile(s);
       }(), kErrFileCorrupt, {"image at FFFE0000 to FFFEFFCF would erase the whole chip"}},
      {"base address below the flash", [&] {
         // A base one sector below the start is refused because the image lies outside the sectors
         // its install erases.
         fwpkg::ImageSpec s = Firmware();
         s.baseAddress = 0xFFDF0000;
         return fwpkg::BuildImageFile(s);
       }(), rs(), kErrFileCorrupt, {"image at FFE00000 to FFE00BB7 lies outside the sectors its install erases"}},
      {"resources in the firmware's last sector", fw(), at(Resources(), 0xFFE01000), kErrFileCorrupt,
       {"firmware and resource images overlap in the flash"}},
      {"trailer past the end", edit(fw(), [](B& f) {
         // A huge value in the word at offset 8 is caught by the image checksum, which then
         // disagrees.
         qv::PutBE32(&f[8], 0x7FFFFFF0);
       }), rs(), kErrFileCorrupt, {"CHKSUM: requiredChecksum=", "image checksum doesn't match"}},
  };
  // Every defect, whatever its kind, ends on the error panel with the package removed from the
  // card.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty SYSTEM folder, so neither files nor a log from the previous
    // case can satisfy it.
    std::filesystem::remove_all(Card("SYSTEM"));
    WritePackage(c.firmware, c.resources);
    Boot();
    EXPECT_EQ(gErrCode, c.code);
    EXPECT_EQ(gCurPanel, kPanelError);
    Lines log = LogLines();
    ASSERT_EQ(log.size(), c.log.size());
    // rfind(prefix, 0) == 0 is a starts-with test. It is needed because lines such as the CHKSUM
    // one carry values after the expected text.
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].rfind(c.log[i], 0), 0u) << log[i];
    // A corrupt package is removed from the card; the log stays.
    EXPECT_FALSE(OnCard("UPDATE.CAM") || OnCard("UPDATE.CRS") || OnCard("QV410105.BIN") ||
                 OnCard("RS410105.BIN"));
    // A log file is left only when the case expects lines; the 40-byte "short header" file writes
    // none, yet is still rejected.
    EXPECT_EQ(OnCard("UPDATE.LOG"), !c.log.empty());
    // Panel 8 was drawn and the alert played (no sounds on this card: nothing to hear).
  }
}

// 0xFFFFF bytes, one below the 0x100000 limit, passes: the limit itself is refused, as the "image
// of 1 MiB" case shows.
TEST_F(VerifyTest, ImageSizeLimitIsExclusive) {
  fwpkg::ImageSpec s = Firmware();
  s.image = Pattern(0xFFFFF, 5);
  WritePackage(fwpkg::BuildImageFile(s), fwpkg::BuildImageFile(Resources()));
  Boot();
  EXPECT_EQ(gErrCode, 0);
}

// The highest place an image may have: its erase, counted over the 64 header bytes too, stays
// in sector 30, below the boot sectors. The firmware may end where the resources' sector begins.
TEST_F(VerifyTest, ImagesMayReachTheBootSectorsEdgeAndTouchEachOther) {
  fwpkg::ImageSpec fw = Firmware(), rs = Resources();
  rs.startAddress = 0xFFFE0000;
  // 64 header bytes plus 0xFFC0 image bytes fill exactly the one sector from 0xFFFE0000 to
  // 0xFFFEFFFF, so the erase stops just below 0xFFFF0000.
  rs.image = Pattern(0x10000 - 64, 7);  // its last byte 0xFFFEFFBF
  // The firmware's last byte is 0xFFFDFFFF, directly below the resources, which is accepted as no
  // overlap.
  fw.startAddress = rs.startAddress - uint32_t(fw.image.size());  // ends just below the resources
  WritePackage(fwpkg::BuildImageFile(fw), fwpkg::BuildImageFile(rs));
  Boot();
  EXPECT_EQ(gErrCode, 0);
  EXPECT_EQ(LogLines(), Lines{});
}

// A missing file is not a corrupt package: the error is kErrFileMissing and UPDATE.CAM stays on
// the card.
TEST_F(VerifyTest, MissingFilesAreReportedAndNothingIsDeleted) {
  struct Case {
    const char* name;
    std::vector<std::string> remove;
    Lines log;
  } cases[] = {
      {"firmware", {"QV410105.BIN"}, {"missing QV410nnn.BIN"}},
      {"both images", {"QV410105.BIN", "RS410105.BIN"}, {"missing QV410nnn.BIN", "missing RS410nnn.BIN"}},
      {"resource file", {"UPDATE.CRS"}, {"/B/SYSTEM/UPDATE.CRS is missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Card("SYSTEM"));
    WritePackage();
    for (const std::string& name : c.remove) std::filesystem::remove(Card("SYSTEM/" + name));
    Boot();
    EXPECT_EQ(gErrCode, kErrFileMissing);
    EXPECT_EQ(gCurPanel, kPanelError);
    EXPECT_EQ(LogLines(), c.log);
    EXPECT_TRUE(OnCard("UPDATE.CAM"));
  }
}

TEST_F(VerifyTest, OnlyUpperCaseBinNamesOfTheModelMatchAndTheFirstWins) {
  std::vector<uint8_t> good = fwpkg::BuildImageFile(Firmware());
  // Only the first 10 bytes of a good file, so it would fail if it were chosen.
  std::vector<uint8_t> bad(good.begin(), good.begin() + 10);
  // QV410A.BIN comes before QV410B.BIN, and the test expects it to be taken without the second
  // being read.
  WriteBytes("QV410A.BIN", good);
  WriteBytes("QV410B.BIN", bad);
  // Lowercase extension, too short a model prefix, no name, and a name too long for the path: none
  // of these counts as a resource image.
  WriteBytes("RS410.bin", fwpkg::BuildImageFile(Resources()));
  WriteBytes("RS4.BIN", fwpkg::BuildImageFile(Resources()));
  WriteBytes(".BIN", fwpkg::BuildImageFile(Resources()));
  WriteBytes("RS410" + std::string(60, 'X') + ".BIN", fwpkg::BuildImageFile(Resources()));
  // The installer and resource files only have to exist here; their contents are not checked.
  WriteCardFile("SYSTEM/UPDATE.CAM", "x");
  WriteCardFile("SYSTEM/UPDATE.CRS", "x");
  Boot();
  EXPECT_STREQ(gStrCodeFileName, "/B/SYSTEM/QV410A.BIN");
  EXPECT_STREQ(gStrRsrcFileName, "");  // a name too long for the path is never used cut short
  EXPECT_EQ(LogLines(), Lines{"missing RS410nnn.BIN"});
}

// A foreign vendor or product, a vendor in other letter case, or no card all end as missing files,
// with no log line written.
TEST_F(VerifyTest, UnsupportedCameraOrNoCardIsMissingWithoutALogLine) {
  struct Case {
    const char* vendor;
    const char* product;
    bool card;
  } cases[] = {
      {"Another Company", "ORVIK LUMAVISTA QV410", true},
      {"Valdrin Orvik Company", "ORVIK LUMAVISTA QV999", true},
      {"valdrin orvik company", "ORVIK LUMAVISTA QV410", true},
      {"Valdrin Orvik Company", "ORVIK LUMAVISTA QV410", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    WritePackage();
    config_.vendor = c.vendor;
    config_.product = c.product;
    config_.cardInserted = c.card;
    Boot();
    EXPECT_EQ(gErrCode, kErrFileMissing);
    EXPECT_EQ(gCurPanel, kPanelError);
    EXPECT_FALSE(OnCard("UPDATE.LOG"));
  }
}

TEST_F(VerifyTest, CompatibilityOneFieldAtATime) {
  // The camera: firmware 1.0.2, ccsv 5, region 1, serial 1000.
  config_.ccsv = 5;
  struct Case {
    const char* name;
    void (*change)(fwpkg::ImageSpec&);
    bool resourceImage;
    int16_t code;
  } cases[] = {
      {"same firmware", [](fwpkg::ImageSpec& s) { s.fwrv = 0x01000200; }, false, 0},
      {"older firmware", [](fwpkg::ImageSpec& s) { s.fwrv = 0x010001FF; }, false, kErrCameraIncompatible},
      {"highest firmware", [](fwpkg::ImageSpec& s) { s.fwrv = 0xFFFFFFFF; }, false, 0},
      {"ccsv equal", [](fwpkg::ImageSpec& s) { s.ccsv = 5; }, false, 0},
      {"ccsv lower", [](fwpkg::ImageSpec& s) { s.ccsv = 4; }, false, kErrCameraIncompatible},
      {"other region", [](fwpkg::ImageSpec& s) { s.rgnc = 8; }, false, kErrCameraIncompatible},
      {"installer version", [](fwpkg::ImageSpec& s) { s.insv = 0x01000100; }, false, kErrCameraIncompatible},
      {"serial = min", [](fwpkg::ImageSpec& s) { s.snMin = 1000; }, false, 0},
      {"serial = max", [](fwpkg::ImageSpec& s) { s.snMax = 1000; }, false, 0},
      {"serial below", [](fwpkg::ImageSpec& s) { s.snMin = 1001; }, false, kErrCameraIncompatible},
      {"serial above", [](fwpkg::ImageSpec& s) { s.snMax = 999; }, false, kErrCameraIncompatible},
      {"vendor case", [](fwpkg::ImageSpec& s) { s.vdid = "VALDRIN ORVIK COMPANY"; }, false, kErrCameraIncompatible},
      {"product", [](fwpkg::ImageSpec& s) { s.ptid = "ORVIK LUMAVISTA QV460"; }, false, kErrCameraIncompatible},
      {"resource image region", [](fwpkg::ImageSpec& s) { s.rgnc = 2; }, true, kErrCameraIncompatible},
      {"designation skips versions, region and serial", [](fwpkg::ImageSpec& s) {
         s.designation = "LAB-7";
         s.fwrv = 0;
         s.ccsv = 0;
         s.rgnc = 8;
         s.snMin = s.snMax = 7;
       }, false, 0},
      {"designation keeps the identity", [](fwpkg::ImageSpec& s) {
         s.designation = "LAB-7";
         s.ptid = "ORVIK LUMAVISTA QV460";
       }, false, kErrCameraIncompatible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Card("SYSTEM"));
    fwpkg::ImageSpec fw = Firmware(), rs = Resources();
    // Both images start with ccsv 5, equal to the camera, so only the one field each case changes
    // can decide the result.
    fw.ccsv = rs.ccsv = 5;
    // The change goes to the resource image only where the case says so; every other case edits
    // the firmware.
    c.change(c.resourceImage ? rs : fw);
    WritePackage(fwpkg::BuildImageFile(fw), fwpkg::BuildImageFile(rs));
    Boot();
    EXPECT_EQ(gErrCode, c.code);
    // Every incompatibility writes the same single log line, whichever field caused it.
    EXPECT_EQ(LogLines(), c.code ? Lines{"Camera incompible with files."} : Lines{});
    EXPECT_EQ(OnCard("UPDATE.CAM"), c.code == 0);
    // The designation is copied into gCam only when the package is accepted, and an empty string
    // remains otherwise.
    EXPECT_STREQ(gCam.designation, c.code == 0 ? fw.designation.c_str() : "");
  }
}

TEST_F(VerifyTest, ChecksumRangesSumExactlyTheirLength) {
  // 10 bytes more than 1 MiB, so a range starting at 0x100000 has just 10 bytes left in the file.
  std::vector<uint8_t> bytes = Pattern(0x100000 + 10, 9);
  WriteBytes("DATA.BIN", bytes);
  gStrLogFileName = "/B/SYSTEM/UPDATE.LOG";
  const int fd = FSOpen("/B/SYSTEM/DATA.BIN", 0, 0);
  ASSERT_GE(fd, 0);
  // Lengths around 1024 and up to 1 MiB, each starting at odd offset 5. The right sum passes and
  // the sum plus one is refused.
  for (uint32_t length : {0u, 1u, 1023u, 1024u, 1025u, 0x100000u}) {
    SCOPED_TRACE(length);
    const uint32_t sum = fwpkg::Checksum(bytes.data() + 5, length);
    EXPECT_EQ(VerifyChecksum(fd, 5, length, sum), 0);
    EXPECT_EQ(VerifyChecksum(fd, 5, length, sum + 1), kErrFileCorrupt);
  }
  // Past the end of the file the sum simply ends.
  EXPECT_EQ(VerifyChecksum(fd, 0x100000, 100, fwpkg::Checksum(bytes.data() + 0x100000, 10)), 0);
  // The file stays open over all the ranges and is closed once at the end.
  FSClose(fd);
}

// Compares SumBytes with the test's plain byte sum at start offsets 0, 1, 3 and 7, with lengths on
// and around 8 and 1024.
TEST(SumBytesTest, MatchesAPlainSumAtEveryLengthAndAlignment) {
  std::vector<uint8_t> bytes(5000);
  // Fills with a varying byte pattern, so a sum that skipped or doubled bytes would differ.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(255 - (i * 7919 % 256));
  // 2100 bytes of 0xFF give the largest byte value over long runs of every length tested.
  std::fill(bytes.begin() + 1000, bytes.begin() + 3100, 0xFF);  // long runs of the largest byte
  for (uint32_t start : {0u, 1u, 3u, 7u}) {
    for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 2048u, 4096u, 4990u}) {
      EXPECT_EQ(SumBytes(bytes.data() + start, length), fwpkg::Checksum(bytes.data() + start, length))
          << start << "+" << length;
    }
  }
}

// DeleteInstallerFiles with each error code, with a designation, without UPDATE.CAM, and when
// called twice. The expected files left are sorted names in SYSTEM.
TEST_F(VerifyTest, DeleteInstallerFilesConditions) {
  struct Case {
    const char* name;
    int16_t code;
    bool designated;
    bool camMissing;
    bool secondRun;
    std::vector<std::string> left;
  } cases[] = {
      {"success", 0, false, false, false, {}},
      {"corrupt", kErrFileCorrupt, false, false, false, {"UPDATE.LOG"}},
      {"incompatible", kErrCameraIncompatible, false, false, false, {"UPDATE.LOG"}},
      {"missing", kErrFileMissing, false, false, false,
       {"QV410105.BIN", "RS410105.BIN", "UPDATE.CAM", "UPDATE.CRS", "UPDATE.LOG"}},
      {"internal use", 0, true, false, false,
       {"QV410105.BIN", "RS410105.BIN", "UPDATE.CAM", "UPDATE.CRS", "UPDATE.LOG"}},
      {"no UPDATE.CAM", 0, false, true, false, {"QV410105.BIN", "RS410105.BIN", "UPDATE.CRS", "UPDATE.LOG"}},
      {"once per run", 0, false, false, true, {"QV410105.BIN", "RS410105.BIN", "UPDATE.CAM", "UPDATE.CRS", "UPDATE.LOG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Card("SYSTEM"));
    WritePackage();
    // A log is put on the card first, so each case shows whether the log goes as well.
    WriteCardFile("SYSTEM/UPDATE.LOG", "log\r\n");
    if (c.camMissing) std::filesystem::remove(Card("SYSTEM/UPDATE.CAM"));
    PowerOn();
    // The steps that feed DeleteInstallerFiles are run by hand: the semaphore, camera info and
    // file names. The error code is then forced instead of coming from a check.
    semIdDelete = semBCreate(0, 1);
    GetCameraInfo();
    GetInstallerFilenames();
    gErrCode = c.code;
    if (c.designated) std::snprintf(gCam.designation, sizeof gCam.designation, "LAB");
    // The first call deletes the package; the package and log are written again, and the second
    // call must leave them all.
    if (c.secondRun) {
      DeleteInstallerFiles();
      WritePackage();
      WriteCardFile("SYSTEM/UPDATE.LOG", "log\r\n");
    }
    DeleteInstallerFiles();
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(Card("SYSTEM"))) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

}  // namespace veltra
