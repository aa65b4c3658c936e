// The update file set: name analysis, companion names and camera paths, the version characters
// and the status text, the chooser's filter, finding files whatever their letter case, loading.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/test_util.h"
#include "fake_ui.h"
#include "fwloader/workflow/file_set.h"
#include "fwloader/workflow/updater.h"

namespace fwltest {
namespace {

namespace fs = std::filesystem;
using namespace fwl;

TEST(FileSet, NameAnalysisCompanionsAndCameraPaths) {
  // The cases expect local names lower-cased in full. Companions swap the leading "qv" for "rs",
  // and update.cam and update.crs sit in the same folder. A "new_" prefix is kept locally but
  // dropped on the camera. The invalid cases are ".bin" in a folder name, an underscore, only
  // seven characters, and qv420, which has no model code.
  struct Case {
    const char* chosen;
    int32_t model;  // 0: invalid
    const char* names[4];
    const char* cameraPaths[2];
  } cases[] = {
      {"C:\\FW\\QV410105.BIN", 111,
       {"c:\\fw\\qv410105.bin", "c:\\fw\\rs410105.bin", "c:\\fw\\update.cam", "c:\\fw\\update.crs"},
       {"/SYSTEM/QV410105.BIN", "/SYSTEM/RS410105.BIN"}},
      {"c:\\fw\\new_qv460a12.bin", 110,
       {"c:\\fw\\new_qv460a12.bin", "c:\\fw\\new_rs460a12.bin", "c:\\fw\\new_update.cam", "c:\\fw\\new_update.crs"},
       {"/SYSTEM/QV460A12.BIN", "/SYSTEM/RS460A12.BIN"}},
      {"c:\\qv410\\qv410105.bin", 111,
       {"c:\\qv410\\qv410105.bin", "c:\\qv410\\rs410105.bin", "c:\\qv410\\update.cam", "c:\\qv410\\update.crs"},
       {"/SYSTEM/QV410105.BIN", "/SYSTEM/RS410105.BIN"}},
      {"/home/me/Firmware/QV460200.bin", 110,
       {"/home/me/firmware/qv460200.bin", "/home/me/firmware/rs460200.bin", "/home/me/firmware/update.cam",
        "/home/me/firmware/update.crs"},
       {"/SYSTEM/QV460200.BIN", "/SYSTEM/RS460200.BIN"}},
      {"c:\\my.bin\\qv410105.bin", 0, {}, {}},
      {"c:\\fw\\qv410_105.bin", 0, {}, {}},
      {"c:\\fw\\qv41010.bin", 0, {}, {}},
      {"c:\\fw\\qv420105.bin", 0, {}, {}},
      {"", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    char path[kPathBufferBytes];
    // The functions work on a char buffer of kPathBufferBytes, so the case's text is copied into
    // one.
    std::snprintf(path, sizeof path, "%s", c.chosen);
    FirmwareName name;
    ASSERT_EQ(AnalyseFirmwareName(path, &name), c.model != 0);
    if (c.model == 0) continue;
    EXPECT_EQ(name.modelCode, c.model);
    FileSetNames names;
    BuildLocalNames(path, name, names);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(names[i], c.names[i]);
    // BuildCameraPaths overwrites the same four names, so the local names have to be checked
    // before it runs.
    BuildCameraPaths(name.modelCode, name.version, names);
    EXPECT_STREQ(names[0], c.cameraPaths[0]);
    EXPECT_STREQ(names[1], c.cameraPaths[1]);
    EXPECT_STREQ(names[2], "/SYSTEM/UPDATE.CAM");
    EXPECT_STREQ(names[3], "/SYSTEM/UPDATE.CRS");
  }
}

TEST(FileSet, VersionCharactersAndTheStatusText) {
  struct Case {
    // Traced: word 0x00010005 gives the characters "0105", and the status shows the last three of
    // them dotted, "1.0.5". Word 0x01000500 gives "1050", shown as "0.5.0". The 0x00000A03 case
    // expects ':' among the characters and a status of "A3".
    uint32_t word;
    const char* chars;
    const char* status;
  } cases[] = {
      {0x01000500, "1050", "Camera ID: MY CAMERA     Firmware Version: 0.5.0"},
      {0x0000000A, "000A", "Camera ID: MY CAMERA     Firmware Version: 0.0.A"},
      {0x00000A03, "00:3", "Camera ID: MY CAMERA     Firmware Version: A3"},
      {0x00010005, "0105", "Camera ID: MY CAMERA     Firmware Version: 1.0.5"},
  };
  ScriptedUi ui({});
  CUpdater updater(&ui);
  // The global points at this function's local updater; it is cleared at the end, before the
  // updater goes out of scope.
  theUpdater = &updater;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    VersionCharacters(c.word, updater.m_szVersion);
    EXPECT_EQ(std::string(updater.m_szVersion, 4), c.chars);
    std::snprintf(updater.m_szCameraId, sizeof updater.m_szCameraId, "MY CAMERA");
    updater.m_bCameraKnown = 1;
    updater.SetStatus(kStatusCameraInfo);
    EXPECT_EQ(updater.m_strStatus, c.status);
  }
  // Before the camera is known mode 2 gives nothing; an empty ID shows dashes; 32 characters
  // are shown whole.
  updater.m_bCameraKnown = 0;
  updater.SetStatus(kStatusCameraInfo);
  EXPECT_EQ(updater.m_strStatus, "");
  // m_szVersion still holds "0105" from the last case, which is why the checks below show 1.0.5.
  updater.m_bCameraKnown = 1;
  updater.m_szCameraId[0] = '\0';
  updater.SetStatus(kStatusCameraInfo);
  EXPECT_EQ(updater.m_strStatus, "Camera ID: ---    Firmware Version: 1.0.5");
  // Exactly 32 characters, the longest ID the test expects to be shown whole.
  std::memset(updater.m_szCameraId, 'X', 32);
  updater.SetStatus(kStatusCameraInfo);
  EXPECT_EQ(updater.m_strStatus, "Camera ID: " + std::string(32, 'X') + "     Firmware Version: 1.0.5");
  updater.SetStatus(kStatusSelectPort);
  EXPECT_EQ(updater.m_strStatus, "Select the communication port. ");
  // A mode with no text gives an empty status.
  updater.SetStatus(7);
  EXPECT_EQ(updater.m_strStatus, "");
  theUpdater = nullptr;
}

TEST(FileSet, CenterPosition) {
  // The expected values fit halving the view and the window separately. Traced: x = 1024/2 - 300/2
  // = 362 and y = 700/2 - 101/2 = 350 - 50 = 300. For the 1023 by 699 view: 511 - 150 = 361 and
  // 349 - 50 = 299. A window larger than the view, or an empty view, is expected at 0, 0.
  struct Case {
    CRect view;
    int32_t w, h, x, y;
  } cases[] = {
      {{0, 0, 1024, 700}, 300, 101, 362, 300},
      {{0, 0, 1023, 699}, 301, 100, 361, 299},
      {{0, 0, 200, 100}, 300, 150, 0, 0},
      {{}, 10, 10, 0, 0},
  };
  for (const Case& c : cases) {
    // x and y start at -1, so a call that writes nothing fails the checks.
    int32_t x = -1, y = -1;
    CenterPosition(c.view, c.w, c.h, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(FileSet, TheChoosersFilter) {
  // The initial name is expected to be the first filter's pattern, with the description's padding
  // ignored, and empty when that pattern is "*.*".
  EXPECT_EQ(InitialNameFromFilter("Firmware Files (*.bin)   |*.bin||  "), "*.bin");
  EXPECT_EQ(InitialNameFromFilter("All (*.*)|*.*||"), "");
  EXPECT_EQ(InitialNameFromFilter("x|*.b"), "*.b");
  FileDialogRequest request;
  // The empty pair "||" ends the list, so the trailing spaces do not make a third filter.
  ParseFilter("Firmware Files (*.bin)   |*.bin|Any|*||  ", &request);
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[1], (std::pair<std::string, std::string>{"Any", "*"}));
}

TEST(FileSet, WaitMillisecondsCrossesTheClocksWrapAround) {
  // Static so the captureless lambda can reach it. It starts 0x100 below the 32-bit wrap and each
  // clock reading adds 7, so a 1000 ms wait crosses zero. The unsigned difference below measures
  // the elapsed time across the wrap, expected between 1000 and 1100.
  static uint32_t now;
  now = 0xFFFFFF00u;
  const MillisecondClock before = SetMillisecondClock([] { return now += 7; });
  WaitMilliseconds(1000);
  // Restores the previous clock so later tests do not run on this fake one.
  SetMillisecondClock(before);
  EXPECT_GE(uint32_t(now - 0xFFFFFF00u), 1000u);
  EXPECT_LT(uint32_t(now - 0xFFFFFF00u), 1100u);
}

class LoadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is spelt "Firmware" while Load asks in other cases, so each load has to match the
    // letter case.
    fs::create_directories(m_dir / "Firmware");
    theUpdater = &m_updater;
  }
  void TearDown() override {
    theUpdater = nullptr;
  }
  void Put(const std::string& name, const std::string& bytes) {
    // Binary mode, so the bytes land unchanged.
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
  }
  // LoadFile of a lower-case name under the folder: the bytes, or "null".
  std::string Load(const std::string& name, uint32_t* length) {
    uint8_t* block = m_updater.LoadFile(nullptr, (m_dir.string() + "/" + name).c_str(), length);
    std::string bytes = block ? std::string(reinterpret_cast<char*>(block), *length) : "null";
    FreeFileBlock(block);
    return bytes;
  }
  // m_scratch is declared before m_dir, and m_ui before m_updater. Members are built in
  // declaration order, and each later one uses the earlier.
  qvtest::ScratchDir m_scratch;
  const fs::path m_dir = m_scratch.path();
  ScriptedUi m_ui{{}};
  CUpdater m_updater{&m_ui};
};

TEST_F(LoadFileTest, FindsFilesWhateverTheirLetterCase) {
  Put("Firmware/QV410105.BIN", "firmware");
  Put("Firmware/update.cam", "cam");
  Put("Firmware/empty.bin", "");
  // 77 is a sentinel, so a load that leaves length alone is visible.
  uint32_t length = 77;
  EXPECT_EQ(Load("firmware/qv410105.bin", &length), "firmware");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(Load("FIRMWARE/UPDATE.CAM", &length), "cam");
  length = 77;
  EXPECT_EQ(Load("firmware/missing.bin", &length), "null");
  EXPECT_EQ(length, 77u) << "untouched when the file cannot be opened";
  // An empty file gives no block, though its length, 0, is still reported.
  EXPECT_EQ(Load("firmware/empty.bin", &length), "null");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Load("firmware", &length), "null") << "a folder is no file";
  // Loading leaves no busy cursor behind and, with no clash of spellings, shows no window.
  EXPECT_EQ(m_ui.cursorDepth, 0);
  EXPECT_TRUE(m_ui.shown.empty());
}

TEST_F(LoadFileTest, TwoNamesThatDifferOnlyInCaseAreAClearError) {
  Put("Firmware/update.crs", "one");
  // Both spellings exist as regular files. The load is expected to refuse and show one box naming
  // both.
  Put("Firmware/UPDATE.CRS", "two");
  uint32_t length = 0;
  EXPECT_EQ(Load("firmware/update.crs", &length), "null");
  ASSERT_EQ(m_ui.shown.size(), 1u);
  EXPECT_NE(m_ui.shown[0].find("differ only in the letter case"), std::string::npos) << m_ui.shown[0];
  EXPECT_NE(m_ui.shown[0].find("update.crs"), std::string::npos);
  EXPECT_NE(m_ui.shown[0].find("UPDATE.CRS"), std::string::npos);
}

// Spellings of one name in other letter cases: only regular files compete, and the path the
// owner chose is taken as spelt wherever it exists.
TEST_F(LoadFileTest, OtherSpellingsOfAFolderOrAFile) {
  struct Case {
    const char* what;
    std::vector<const char*> folders;                         // made empty
    std::vector<std::pair<const char*, const char*>> files;   // name, bytes
    const char* chosen;                                       // as the chooser handed it over
    const char* name;                                         // as the update asks for it
    const char* expected;                                     // the bytes, "null" or "ambiguous"
  } cases[] = {
      {"an empty folder beside the chosen one", {"twin/pkg"}, {{"twin/Pkg/qv410105.bin", "fw"}},
       "twin/Pkg/qv410105.bin", "twin/pkg/qv410105.bin", "fw"},
      {"the same, without a chosen path", {"twin/pkg"}, {{"twin/Pkg/update.cam", "cam"}}, "",
       "twin/pkg/update.cam", "cam"},
      {"a companion beside an empty folder", {"twin/pkg"}, {{"twin/Pkg/QV410105.BIN", "fw"}, {"twin/Pkg/update.crs", "crs"}},
       "twin/Pkg/QV410105.BIN", "twin/pkg/update.crs", "crs"},
      {"a folder named as the file", {"one/update.cam"}, {{"one/UPDATE.CAM", "cam"}}, "", "one/update.cam", "cam"},
      {"two full folders: the chosen one", {}, {{"two/pkg/update.cam", "lower"}, {"two/Pkg/update.cam", "upper"}},
       "two/Pkg/qv410105.bin", "two/pkg/update.cam", "upper"},
      {"two full folders, nothing chosen", {}, {{"two/pkg/update.cam", "lower"}, {"two/Pkg/update.cam", "upper"}},
       "", "two/pkg/update.cam", "ambiguous"},
      {"the chosen file beside another spelling", {}, {{"three/QV410105.BIN", "upper"}, {"three/qv410105.bin", "lower"}},
       "three/QV410105.BIN", "three/qv410105.bin", "upper"},
      {"a companion missing in the chosen folder", {}, {{"four/Pkg/qv410105.bin", "fw"}, {"four/pkg/update.cam", "x"}},
       "four/Pkg/qv410105.bin", "four/pkg/update.cam", "null"},
      {"two companions in the chosen folder", {}, {{"five/update.crs", "one"}, {"five/UPDATE.CRS", "two"}},
       "five/qv410105.bin", "five/update.crs", "ambiguous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases share one scratch folder and their files stay. The three "twin" cases see each other's
    // files, so the third finds QV410105.BIN beside the first's qv410105.bin. The other cases use
    // their own top folder.
    for (const char* folder : c.folders) fs::create_directories(m_dir / folder);
    for (const auto& [name, bytes] : c.files) {
      fs::create_directories((m_dir / name).parent_path());
      Put(name, bytes);
    }
    // An empty chosen text means no chosen path at all.
    m_updater.m_strChosenPath = *c.chosen ? m_dir.string() + "/" + c.chosen : "";
    // Cleared so that only this case's windows are judged.
    m_ui.shown.clear();
    uint32_t length = 0;
    const std::string loaded = Load(c.name, &length);
    // One box about letter case is the only outcome counted as "ambiguous"; any other window fails
    // the check after it.
    const bool ambiguous =
        m_ui.shown.size() == 1 && m_ui.shown[0].find("differ only in the letter case") != std::string::npos;
    EXPECT_EQ(ambiguous ? "ambiguous" : loaded, c.expected);
    if (!ambiguous) {
      EXPECT_TRUE(m_ui.shown.empty()) << m_ui.shown[0];
    }
  }
}

// A stream whose end lies beyond what its reads deliver, as a file that shrinks while it is
// read: the block would otherwise go to the camera with zeros in place of the missing bytes.
TEST(FileSet, AReadShorterThanTheLengthGivesNoBlock) {
  struct Stream {
    // The stream offset, which the callbacks share through the cookie.
    long position = 0;
  } stream;
  cookie_io_functions_t io = {};
  // Delivers at most 40 bytes in total, filled with 'x', however much is asked.
  io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    auto* s = static_cast<Stream*>(cookie);
    const long left = std::max(0L, 40 - s->position);
    const size_t n = std::min(size, size_t(left));
    std::memset(buffer, 'x', n);
    s->position += long(n);
    return ssize_t(n);
  };
  // Seeking to the end reports 100, so the stream claims 100 bytes while its reads stop at 40.
  io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
    auto* s = static_cast<Stream*>(cookie);
    s->position = whence == SEEK_END ? 100 + long(*offset) : whence == SEEK_CUR ? s->position + long(*offset)
                                                                                : long(*offset);
    *offset = s->position;
    return 0;
  };
  // fopencookie, a glibc call, wraps the callbacks in a FILE.
  std::FILE* file = fopencookie(&stream, "r", io);
  ASSERT_NE(file, nullptr);
  uint32_t length = 0;
  // Traced: the length is taken as 100 and the reads give 40. The short read is expected to give
  // no block, while length still reports 100.
  EXPECT_EQ(ReadFileBlock(file, &length), nullptr);
  EXPECT_EQ(length, 100u);
  std::fclose(file);
}

}  // namespace
}  // namespace fwltest
