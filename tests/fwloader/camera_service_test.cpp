// The camera services the update uses: readiness, status, information and name, deleting,
// preparing, writing and signalling, with their argument checks and sticky results.
#include <gtest/gtest.h>

#include <numeric>

#include "camera_fixture.h"
#include "fwloader/protocol/folder_list.h"

namespace fwltest {
namespace {

using namespace fwl::cam;

// KeepGoing returns 1 on every report. StopAtFirstBlock returns 0 at the first running report,
// which the write treats as a cancel: -1004 with detail 92 further down.
int32_t KeepGoing(int32_t, int32_t, void*) { return 1; }
int32_t StopAtFirstBlock(int32_t phase, int32_t, void*) { return phase == kProgressRunning ? 0 : 1; }

class CameraServiceTest : public CameraTest {
 protected:
  // Every test starts with the model-111 object already open on m_conn.
  void SetUp() override {
    CameraTest::SetUp();
    m_conn = Connection();
    m_qv = Open<CCameraQV410>(m_conn);
  }
  void TearDown() override {
    // The camera is released before the base fixture's teardown runs.
    m_qv.reset();
    CameraTest::TearDown();
  }

  int16_t Write(const char* path, const std::vector<uint8_t>& data,
                ProgressCallback callback = KeepGoing) {
    // Wraps the data in a file block and a progress hook with a null context. KeepGoing is the
    // default callback, so a write runs to completion unless a test passes another callback.
    CameraFileBlock block = {data.data(), int32_t(data.size())};
    CameraProgressHook hook = {callback, nullptr};
    return m_qv->WriteCameraFile(&m_conn, path, &block, &hook);
  }
  // Takes the name output alone, which lets the readiness codes through.
  int16_t NameAlone() {
    char buffer[64] = {};
    char* out = buffer;
    // Passing a null info output leaves the name as the only thing asked for.
    return m_qv->GetCameraInfo(&m_conn, &out, nullptr);
  }

  CameraConnection m_conn;
  std::unique_ptr<CCameraQV410> m_qv;
};

// ---- argument checks -----------------------------------------------------------------------

TEST_F(CameraServiceTest, EntryPointsCheckTheirArgumentsInOrder) {
  CameraStatusBlock status{};
  CameraInfoBlock info{};
  char buffer[64] = {};
  char* name = buffer;
  char* noBuffer = nullptr;
  CameraFileBlock block = {"x", 1};
  CameraProgressHook hook = {KeepGoing, nullptr};
  CameraConnection closed = Connection();
  struct Case {
    const char* what;
    std::function<int16_t()> call;
    int16_t result;
    int32_t detail;  // lastErrorDetail after the call; 0 when the call reports nothing
  };
  // The cases pin the order of the checks. The record is checked first (detail 7), then the
  // outputs (19, 17). A closed record gives -1013 with no detail. Delete checks the closed state
  // before the path, so a null path only gives 11 on an open record. Write checks path, data and
  // progress (11, 13, 15) before the closed state. Signal refuses the value 1 with no detail.
  const Case cases[] = {
      {"status: no record", [&] { return m_qv->GetCameraStatus(nullptr, &status, nullptr); }, -1000, 7},
      {"status: no output", [&] { return m_qv->GetCameraStatus(&closed, nullptr, nullptr); }, -1000, 19},
      {"status: closed", [&] { return m_qv->GetCameraStatus(&closed, &status, nullptr); }, -1013, 0},
      {"info: no record", [&] { return m_qv->GetCameraInfo(nullptr, nullptr, nullptr); }, -1000, 7},
      {"info: no output", [&] { return m_qv->GetCameraInfo(&closed, nullptr, nullptr); }, -1000, 17},
      {"info: no name buffer", [&] { return m_qv->GetCameraInfo(&m_conn, &noBuffer, nullptr); }, -1000, 17},
      {"info: closed", [&] { return m_qv->GetCameraInfo(&closed, &name, &info); }, -1013, 0},
      {"delete: no record", [&] { return m_qv->DeleteCameraFile(nullptr, nullptr); }, -1000, 7},
      {"delete: closed before path", [&] { return m_qv->DeleteCameraFile(&closed, nullptr); }, -1013, 0},
      {"delete: no path", [&] { return m_qv->DeleteCameraFile(&m_conn, nullptr); }, -1000, 11},
      {"signal: no record", [&] { return m_qv->SignalCamera(nullptr, 1); }, -1000, 7},
      {"signal: closed", [&] { return m_qv->SignalCamera(&closed, 1); }, -1013, 0},
      {"signal: value", [&] { return m_qv->SignalCamera(&m_conn, 1); }, -1000, 0},
      {"prepare: no record", [&] { return m_qv->PrepareSystemFolder(nullptr); }, -1000, 7},
      {"prepare: closed", [&] { return m_qv->PrepareSystemFolder(&closed); }, -1013, 0},
      {"write: no record", [&] { return m_qv->WriteCameraFile(nullptr, nullptr, nullptr, nullptr); }, -1000, 7},
      {"write: no path", [&] { return m_qv->WriteCameraFile(&closed, nullptr, nullptr, nullptr); }, -1000, 11},
      {"write: no data", [&] { return m_qv->WriteCameraFile(&closed, "/A", nullptr, nullptr); }, -1000, 13},
      {"write: no progress", [&] { return m_qv->WriteCameraFile(&closed, "/A", &block, nullptr); }, -1000, 15},
      {"write: closed", [&] { return m_qv->WriteCameraFile(&closed, "/A", &block, &hook); }, -1013, 0},
      {"close: closed", [&] { return m_qv->CloseCamera(&closed); }, -1013, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both detail and pending error are reset before each case, so a detail of 0 means the call
    // itself recorded nothing.
    m_qv->lastErrorDetail = 0;
    m_qv->ClearError();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(m_qv->lastErrorDetail, c.detail);
  }
  EXPECT_TRUE(m_camera.calls.empty());  // none of them reached the camera
}

TEST_F(CameraServiceTest, AnUnreadableStatusMakesEveryEntryPointNotReady) {
  // The first status read happened while opening. Every later read fails, and each of the six
  // entry points answers -1002. The read count across opening and the six calls is 12, and no
  // delete or write exchange is sent.
  m_answers.failFromCall[kDispReadStatusRecord] = {2, -100007};  // the second read counts
  CameraStatusBlock status{};
  CameraInfoBlock info{};
  std::vector<uint8_t> data(10, 1);
  EXPECT_EQ(m_qv->GetCameraStatus(&m_conn, &status, nullptr), -1002);
  EXPECT_EQ(m_qv->GetCameraInfo(&m_conn, nullptr, &info), -1002);
  EXPECT_EQ(m_qv->DeleteCameraFile(&m_conn, "/SYSTEM/UPDATE.CAM"), -1002);
  EXPECT_EQ(m_qv->SignalCamera(&m_conn, 0), -1002);
  EXPECT_EQ(m_qv->PrepareSystemFolder(&m_conn), -1002);
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CAM", data), -1002);
  EXPECT_EQ(m_camera.CallsOf(kDispReadStatusRecord).size(), 12u);
  EXPECT_TRUE(m_camera.CallsOf(kDispDeleteObject).empty());
  EXPECT_TRUE(m_camera.Exchanges(kCmdWriteFile).empty());
}

// ---- status --------------------------------------------------------------------------------

TEST_F(CameraServiceTest, FirmwareVersionDigits) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x01000500, 0x00010005},  // nibble 1: four digits from the high nibbles: "0105"
      {0x21345678, 0x02010406},
      {0x30000000, 0x00000000},  // nibble 0: two leading zero digits
      {0x9A0000B7, 0x00000B07},  // nibble 10
      {0x0B000021, 0x00000201},  // nibble 11
      {0x0C0000FF, 0x000C0000},  // nibble 12: the usual rule
      {0xFFFFFFFF, 0x0F0F0F0F},
  };
  for (auto [word, version] : cases) {
    SCOPED_TRACE(word);
    // The conversion is checked directly and through GetCameraStatus, which takes the version from
    // identity word 52. That shows both paths agree for every case.
    EXPECT_EQ(FirmwareVersionFromIdentity(word), version);
    m_answers.identity[52] = word;
    CameraStatusBlock status{};
    ASSERT_EQ(m_qv->GetCameraStatus(&m_conn, &status, nullptr), 0);
    EXPECT_EQ(status.firmwareVersion, version);
  }
}

TEST_F(CameraServiceTest, StatusAndStorageBlocksFromTheStatusRecord) {
  // Status word 1 is 0x00070005 and word 2 is 0x12345678; only the low 16 bits of each reach the
  // block, as 5 and 0x5678. Words 9, 11 and 13 are copied through, with word 11 keeping its sign
  // as -11.
  m_answers.status[1] = 0x00070005;
  m_answers.status[2] = 0x12345678;
  m_answers.status[9] = 90;
  m_answers.status[11] = uint32_t(-11);
  m_answers.status[13] = 130;
  m_answers.status[16] = kCardBit | 1;
  m_camera.extraObjects = {"2:A/X.JPG", "2:A/Y.JPG", "2:B/Z.JPG"};
  m_camera.folderNames = {"100CASIO"};
  m_answers.newObjects = {"2:DCIM/100CASIO/", "2:SYSTEM/"};

  const std::pair<int32_t, std::pair<int32_t, int32_t>> states[] = {
      {1, {2, 0}}, {255, {0, 0}}, {-255, {0, 1}}, {0, {0, 1}}, {7, {0, 1}}};
  for (auto [word, expected] : states) {
    SCOPED_TRACE(word);
    m_answers.status[3] = uint32_t(word);
    CameraStatusBlock status{};
    CameraStorageBlock storage{};
    ASSERT_EQ(m_qv->GetCameraStatus(&m_conn, &status, &storage), 0);
    EXPECT_EQ(storage.stateCode, expected.first);
    EXPECT_EQ(storage.stateFlag, expected.second);
    EXPECT_EQ(storage.statusValue9, 90);
    EXPECT_EQ(storage.statusValue11, -11);
    EXPECT_EQ(storage.statusValue13, 130);
    EXPECT_EQ(storage.folderCount, 2);  // the new objects, pushed once
    EXPECT_EQ(status.statusValue1, 5);
    EXPECT_EQ(status.statusValue2, 0x5678);
    EXPECT_EQ(status.listedObjectCount, 3);
    EXPECT_EQ(status.folderObjectCount, 4);  // "/", "/CASIO QV410 Digital Camera01/", "/DCIM/", "/DCIM/100CASIO/"
    EXPECT_EQ(status.thumbnailWidth, 96);
    EXPECT_EQ(status.thumbnailHeight, 72);
  }
  // The folder list keeps the new objects without their "2:" prefix and with a leading slash, and
  // in reverse of the order they were reported.
  EXPECT_STREQ(m_qv->folders->FolderName(0), "/SYSTEM/");
  EXPECT_STREQ(m_qv->folders->FolderName(1), "/DCIM/100CASIO/");
}

TEST_F(CameraServiceTest, NoCardLeavesTheOutputsUntouched) {
  // 0x7FFFFFFF lacks the card bit, so the call returns -1027. Both outputs still match their 0xAB
  // and 0xCD fills byte for byte, which proves nothing is written before the card check.
  m_answers.status[16] = 0x7FFFFFFF;
  CameraStatusBlock status;
  std::memset(&status, 0xAB, sizeof status);
  CameraStorageBlock storage;
  std::memset(&storage, 0xCD, sizeof storage);
  const CameraStatusBlock statusBefore = status;
  const CameraStorageBlock storageBefore = storage;
  EXPECT_EQ(m_qv->GetCameraStatus(&m_conn, &status, &storage), -1027);
  EXPECT_EQ(std::memcmp(&status, &statusBefore, sizeof status), 0);
  EXPECT_EQ(std::memcmp(&storage, &storageBefore, sizeof storage), 0);

  // The status output alone leaves the storage alone too.
  m_answers.status[16] = kCardBit;
  ASSERT_EQ(m_qv->GetCameraStatus(&m_conn, nullptr, &storage), 0);
  EXPECT_EQ(storage.statusValue9, 0);
}

TEST_F(CameraServiceTest, PictureSizeOfEachModelAndMode) {
  struct Case {
    int32_t model, mode;
    const char* property;
    int32_t code;
    uint32_t width, height;  // 0 x 0: unchanged from the start
  };
  // The capture mode picks which size property is read: 0 ssiz, 1 bsiz, 2 tsiz. The same code
  // gives different sizes per model, for example code 1 gives 1152 x 864 on model 111 but 1536 x
  // 1024 on model 110. Codes without a size leave 0 x 0.
  const Case cases[] = {
      {111, 0, "ssiz", 1, 1152, 864}, {111, 0, "ssiz", 2, 0, 0},    {111, 1, "bsiz", 3, 640, 480},
      {111, 2, "tsiz", 4, 0, 0},      {110, 0, "ssiz", 1, 1536, 1024}, {110, 1, "bsiz", 2, 1152, 768},
      {110, 2, "tsiz", 3, 768, 512},  {110, 0, "ssiz", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + std::to_string(c.code) + " model " + std::to_string(c.model));
    m_answers.SetText("camf", c.model == 111 ? "QV410" : "QV460");
    m_answers.SetNumber("mcap", c.mode);
    // ssiz is erased first so the value from the previous case cannot linger when this case sets
    // another property.
    m_answers.numbers.erase(Key("ssiz"));
    m_answers.SetNumber(c.property, c.code);
    CameraConnection conn = Connection();
    std::unique_ptr<CProtocolCamera> camera;
    if (c.model == 111) camera = Open<CCameraQV410>(conn);
    else camera = Open<CCameraQV460>(conn);
    CameraStatusBlock status{};
    ASSERT_EQ(camera->GetCameraStatus(&conn, &status, nullptr), 0);
    EXPECT_EQ(status.pictureWidth, c.width);
    EXPECT_EQ(status.pictureHeight, c.height);
    EXPECT_EQ(status.thumbnailHeight, c.model == 111 ? 72 : 64);
    // Confirms the property chosen by the mode was actually requested from the camera.
    bool asked = false;
    for (const FakeCall& call : m_camera.CallsOf(kDispGetProperty))
      asked |= uint32_t(call.ints[0]) == Key(c.property);
    EXPECT_TRUE(asked);
    EXPECT_EQ(camera->CloseCamera(&conn), 0);
  }
}

TEST_F(CameraServiceTest, StatusFailures) {
  struct Case {
    const char* what;
    std::function<void(FakeCamera&, CameraAnswers&)> arrange;
    int16_t result;
    int32_t detail;
  };
  // Each case fails one step of the status read. Results come through both tables, for example
  // -100006 to 4 to -1022. A capture mode of 3 is refused as a bad reply with detail 91.
  const Case cases[] = {
      {"identity", [](FakeCamera& f, CameraAnswers&) { f.failures[kDispReadIdentity] = -100039; }, -1006, 84},
      {"status record", [](FakeCamera&, CameraAnswers& a) { a.failFromCall[kDispReadStatusRecord] = {3, -101004}; },
       -1028, 72},
      {"new objects", [](FakeCamera& f, CameraAnswers&) { f.failures[kDispListNewObjects] = -100012; }, -1006, 79},
      {"count", [](FakeCamera& f, CameraAnswers&) { f.failures[kDispListExtraObjects] = -100006; }, -1022, 4},
      {"capture mode", [](FakeCamera&, CameraAnswers& a) { a.propertyFailures[Key("mcap")] = -100014; }, -1000, 68},
      {"capture mode 3", [](FakeCamera&, CameraAnswers& a) { a.SetNumber("mcap", 3); }, -1020, 91},
      {"size", [](FakeCamera&, CameraAnswers& a) { a.propertyFailures[Key("ssiz")] = -100040; }, -1006, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CameraAnswers answers = m_answers;
    c.arrange(m_camera, m_answers);
    CameraStatusBlock status{};
    EXPECT_EQ(m_qv->GetCameraStatus(&m_conn, &status, nullptr), c.result);
    EXPECT_EQ(m_qv->lastErrorDetail, c.detail);
    // Even when a later step fails, firmwareVersion stays 0, so the status output is not filled on
    // failure.
    EXPECT_EQ(status.firmwareVersion, 0u);
    // Answers, failures and the pending error are all reset, because a result left pending would
    // carry into the next case.
    m_answers = answers;
    m_camera.failures.clear();
    m_qv->ClearError();
  }
}

TEST_F(CameraServiceTest, TimeLapseSettingsArePackedFromTheirProperties) {
  // With mode 2 the settings are packed into one word. tcnt 0x12 supplies the top byte, the low
  // byte 0x34 of tsiz the next, and the low 16 bits 0x6789 of tldy the rest, giving 0x12346789.
  // Mode 1 gives 0.
  m_answers.SetNumber("mcap", 2);
  m_answers.SetNumber("tcnt", 0x12);
  m_answers.SetNumber("tsiz", 0x1234);
  m_answers.SetNumber("tldy", 0x56789);
  int32_t mode = -1, timeLapse = -1;
  ASSERT_TRUE(m_qv->ReadCaptureMode(&mode, &timeLapse));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(timeLapse, 0x12346789);
  m_answers.SetNumber("mcap", 1);
  ASSERT_TRUE(m_qv->ReadCaptureMode(&mode, &timeLapse));
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(timeLapse, 0);
}

// ---- information and name ------------------------------------------------------------------

TEST_F(CameraServiceTest, InformationFromItsThirteenProperties) {
  // Each key first gets 100 plus its index, then vmod, rgnc and ssis are overridden. In the
  // expected block, ssvl 105 and sslp 109 both read back as 1, rgnc 8 reads as 1, and ssis 0 reads
  // as 0.
  const char* keys[] = {"vmod", "bttc", "btpd", "acpd", "irev", "ssvl", "rgnc",
                        "ssdr", "ssis", "sslp", "pbbr", "pbtr", "pbgr"};
  for (int i = 0; i < 13; ++i) m_answers.SetNumber(keys[i], 100 + i);
  m_answers.SetNumber("vmod", 1);
  m_answers.SetNumber("rgnc", 8);
  m_answers.SetNumber("ssis", 0);
  char buffer[64];
  // Filling the buffer with 'x' makes a missing terminator show up in the string comparison.
  std::memset(buffer, 'x', sizeof buffer);
  char* name = buffer;
  CameraInfoBlock info{};
  ASSERT_EQ(m_qv->GetCameraInfo(&m_conn, &name, &info), 0);
  EXPECT_STREQ(buffer, "MY CAMERA");
  const CameraInfoBlock expected = {1, 101, 102, 103, 104, 1, 1, 107, 0, 1, 110, 111, 112};
  EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);

  // Values outside the codes of vmod and rgnc leave those fields.
  m_answers.SetNumber("vmod", 5);
  m_answers.SetNumber("rgnc", 2);
  // vmod 5 and rgnc 2 keep the previous 1s, while rgnc 1 turns the field to 0.
  ASSERT_EQ(m_qv->GetCameraInfo(&m_conn, nullptr, &info), 0);
  EXPECT_EQ(info.vmod, 1);
  EXPECT_EQ(info.rgnc, 1);
  m_answers.SetNumber("rgnc", 1);
  ASSERT_EQ(m_qv->GetCameraInfo(&m_conn, nullptr, &info), 0);
  EXPECT_EQ(info.rgnc, 0);

  // The asked order, one get each.
  std::vector<uint32_t> asked;
  // The name is requested first, then the thirteen keys in table order.
  for (const FakeCall& call : m_camera.CallsOf(kDispGetProperty)) asked.push_back(uint32_t(call.ints[0]));
  ASSERT_GE(asked.size(), 14u);
  EXPECT_EQ(asked[0], Key("cmne"));
  for (int i = 0; i < 13; ++i) EXPECT_EQ(asked[1 + i], Key(keys[i]));
}

TEST_F(CameraServiceTest, TheNameAloneIsTheOneLastRead) {
  char buffer[64] = {};
  char* name = buffer;
  CameraInfoBlock info{};
  // The first call reads the name. The second call, asking for the name alone, returns the stored
  // copy: it sends no property request and shows the old name even though the answer has changed.
  ASSERT_EQ(m_qv->GetCameraInfo(&m_conn, &name, &info), 0);
  m_answers.SetText("cmne", "OTHER");
  m_camera.calls.clear();
  ASSERT_EQ(m_qv->GetCameraInfo(&m_conn, &name, nullptr), 0);
  EXPECT_STREQ(buffer, "MY CAMERA");
  EXPECT_TRUE(m_camera.CallsOf(kDispGetProperty).empty());
}

TEST_F(CameraServiceTest, NameLengths) {
  struct Case {
    size_t length;
    int16_t result;
    size_t stored;
  };
  // The field keeps 31 characters; the camera may report up to 63; more is a bad reply.
  const Case cases[] = {{31, 0, 31}, {32, 0, 31}, {63, 0, 31}, {64, -1020, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'N');
    m_answers.SetText("cmne", text);
    // The object's name is cleared before each case, so a stale name cannot satisfy the check.
    std::memset(m_qv->name, 0, sizeof m_qv->name);
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    char* name = buffer;
    CameraInfoBlock info{};
    EXPECT_EQ(m_qv->GetCameraInfo(&m_conn, &name, &info), c.result);
    if (c.result == 0) {
      EXPECT_EQ(std::strlen(buffer), c.stored);
      // The byte after the terminator is still 'x', so the copy writes only the stored characters
      // and the terminator.
      EXPECT_EQ(buffer[c.stored + 1], 'x');  // nothing past the terminator
    }
    EXPECT_EQ(m_qv->name[sizeof m_qv->name - 1], '\0');
  }
  // The empty-name case succeeded last, yet detail 91 from the 64-character refusal remains,
  // because a clean call keeps the previous detail.
  EXPECT_EQ(m_qv->lastErrorDetail, 91);
}

TEST_F(CameraServiceTest, SetAndGetCameraName) {
  struct Case {
    std::string in;
    int32_t error;
    std::string out;
  };
  // Names up to 63 characters are truncated to 31. A 64-character name is refused with pending 5,
  // and the 31 C's from the case before it stay stored. SetCameraName leaves its code pending
  // rather than mapping it.
  const Case cases[] = {
      {std::string(31, 'A'), 0, std::string(31, 'A')},
      {std::string(40, 'B'), 0, std::string(31, 'B')},
      {std::string(63, 'C'), 0, std::string(31, 'C')},
      {std::string(64, 'D'), 5, std::string(31, 'C')},  // refused: the name stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    char* in = const_cast<char*>(c.in.c_str());
    m_qv->SetCameraName(&in);
    EXPECT_EQ(m_qv->pendingError, c.error);
    char buffer[64] = {};
    char* out = buffer;
    m_qv->GetCameraName(&out);
    EXPECT_EQ(std::string(buffer), c.out);
  }
  m_qv->SetCameraName(nullptr);
  EXPECT_EQ(m_qv->pendingError, 6);
}

TEST_F(CameraServiceTest, ReadinessCodesReachTheCallerThroughTheNameAlone) {
  // Readiness is checked in order. No card bit gives -1027 first; with the card present, status
  // word 1 at 0 gives -1022; at 1 the call succeeds.
  m_answers.status[16] = 0;
  EXPECT_EQ(NameAlone(), -1027);
  m_answers.status[16] = kCardBit;
  m_answers.status[1] = 0;
  EXPECT_EQ(NameAlone(), -1022);
  m_answers.status[1] = 1;
  EXPECT_EQ(NameAlone(), 0);
}

// ---- sticky results ------------------------------------------------------------------------

TEST_F(CameraServiceTest, NoCardIsStickyForDeletePrepareSignalAndWrite) {
  // The -1027 from NameAlone stays pending. Delete, prepare, signal and write all return it
  // without contacting the camera, even after the card is back, until ClearError.
  m_answers.status[16] = 0;
  ASSERT_EQ(NameAlone(), -1027);
  m_answers.status[16] = kCardBit;  // the card is back, but the result stands
  std::vector<uint8_t> data(3, 7);
  EXPECT_EQ(m_qv->DeleteCameraFile(&m_conn, "/SYSTEM/UPDATE.CAM"), -1027);
  EXPECT_EQ(m_qv->PrepareSystemFolder(&m_conn), -1027);
  EXPECT_EQ(m_qv->SignalCamera(&m_conn, 0), -1027);
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CAM", data), -1027);
  EXPECT_TRUE(m_camera.CallsOf(kDispDeleteObject).empty());
  EXPECT_TRUE(m_camera.CallsOf(kDispPrepareFolder).empty());
  EXPECT_TRUE(m_camera.CallsOf(kDispSendClosingValue).empty());
  EXPECT_TRUE(m_camera.Exchanges(kCmdWriteFile).empty());

  m_qv->ClearError();
  EXPECT_EQ(m_qv->DeleteCameraFile(&m_conn, "/SYSTEM/UPDATE.CAM"), 0);
  EXPECT_EQ(m_qv->PrepareSystemFolder(&m_conn), 0);
  EXPECT_EQ(m_qv->SignalCamera(&m_conn, 0), 0);
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CAM", data), 0);
}

TEST_F(CameraServiceTest, ARefusedWriteIsStickyForWritesOnly) {
  std::vector<uint8_t> data(100, 1);
  // The write exchange fails with -100006, which gives 4 and then -1022. A second write returns
  // -1022 without any exchange, while a delete still succeeds. After ClearError the write goes
  // through.
  m_camera.failures[kDispExchange] = -100006;
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CAM", data), -1022);
  EXPECT_EQ(m_qv->lastErrorDetail, 4);
  m_camera.failures.clear();
  m_camera.calls.clear();
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CRS", data), -1022);
  EXPECT_TRUE(m_camera.Exchanges(kCmdWriteFile).empty());
  EXPECT_EQ(m_qv->DeleteCameraFile(&m_conn, "/SYSTEM/UPDATE.CRS"), 0);
  m_qv->ClearError();
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CRS", data), 0);
  ASSERT_NE(m_camera.Find("SYSTEM/", "UPDATE.CRS"), nullptr);
}

// ---- files ---------------------------------------------------------------------------------

TEST(CameraFileNameTest, EightDotThreeNamesOnly) {
  // Valid names are 1 to 8 uppercase letters or digits, with an optional extension of 1 to 3. Only
  // the part after the last '/' is tested, so a bare name passes and a trailing slash fails.
  // Lowercase letters, '_', '-', spaces, a second dot and an empty base or extension all fail.
  const std::pair<const char*, bool> cases[] = {
      {"/SYSTEM/QV410123.BIN", true}, {"/SYSTEM/UPDATE.CAM", true}, {"UPDATE.CRS", true},
      {"/SYSTEM/A", true},            {"/SYSTEM/A.B", true},        {"/X/12345678.123", true},
      {"/SYSTEM/UPDATE.CAMX", false}, {"/SYSTEM/UPDATE9999.BIN", false},
      {"/SYSTEM/UP_DATE.CAM", false}, {"/SYSTEM/UP-DATE.CAM", false}, {"/SYSTEM/UP DATE.CAM", false},
      {"/SYSTEM/A.B.C", false},       {"/SYSTEM/.BIN", false},     {"/SYSTEM/UPDATE.", false},
      {"/SYSTEM/", false},            {"", false},                 {"/SYSTEM/update.cam", false},
      {"/SYSTEM/123456789", false},   {"/SYSTEM/ABCDEFGHIJKLM", false},
  };
  for (auto [path, valid] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FileNameIsValid(path), valid);
  }
  EXPECT_FALSE(FileNameIsValid(nullptr));

  char text[] = "/system/Update.cam-1";
  // Only letters change case; '-' and '1' stay. FindLastChar gives 7 for the last '/' and -1 when
  // the character is absent.
  MakeUpper(text);
  EXPECT_STREQ(text, "/SYSTEM/UPDATE.CAM-1");
  EXPECT_EQ(FindLastChar(text, '/'), 7);
  EXPECT_EQ(FindLastChar(text, '#'), -1);
}

TEST_F(CameraServiceTest, WritingUploadsTheUpperCasedPathWithProgress) {
  // 12000 bytes go over three write exchanges. The lowercase path is uppercased before upload and
  // kept in filePath. Reports run from a start to a done at 100 percent.
  std::vector<uint8_t> data(12000);
  std::iota(data.begin(), data.end(), 0);
  struct Seen {
    std::vector<std::pair<int32_t, int32_t>> reports;
  } seen;
  CameraFileBlock block = {data.data(), int32_t(data.size())};
  CameraProgressHook hook = {[](int32_t phase, int32_t percent, void* context) -> int32_t {
                               static_cast<Seen*>(context)->reports.push_back({phase, percent});
                               return 1;
                             },
                             &seen};
  m_answers.newObjects = {"2:SYSTEM/"};
  ASSERT_EQ(m_qv->WriteCameraFile(&m_conn, "/system/update.cam", &block, &hook), 0);
  const FakeFile* file = m_camera.Find("SYSTEM/", "UPDATE.CAM");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data, data);
  EXPECT_STREQ(m_qv->filePath, "/SYSTEM/UPDATE.CAM");
  EXPECT_EQ(m_camera.Exchanges(kCmdWriteFile).size(), 3u);
  ASSERT_FALSE(seen.reports.empty());
  EXPECT_EQ(seen.reports.front().first, kProgressStart);
  EXPECT_EQ(seen.reports.back(), std::make_pair(kProgressDone, 100));
  // The objects the write created join the folder list.
  EXPECT_EQ(m_qv->folders->FolderCount(), 1);
  EXPECT_STREQ(m_qv->folders->FolderName(0), "/SYSTEM/");
}

TEST_F(CameraServiceTest, InvalidNamesAreRefusedBeforeAnythingIsSent) {
  std::vector<uint8_t> data(10, 1);
  // Each of these names breaks the name rule and gives -1000 with detail 69, and no write exchange
  // is sent.
  for (const char* path : {"/SYSTEM/UPDATE.CAMX", "/SYSTEM/UPDATE9999.BIN", "/SYSTEM/UP_DATE.CAM"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Write(path, data), -1000);
    EXPECT_EQ(m_qv->lastErrorDetail, 69);
  }
  EXPECT_TRUE(m_camera.Exchanges(kCmdWriteFile).empty());
}

TEST_F(CameraServiceTest, ACancelledWriteDoesNotStickAndOtherFailuresMap) {
  std::vector<uint8_t> data(6000, 2);
  // After a cancel, the next write succeeds with no ClearError. A refused write, by contrast,
  // blocks later writes until cleared.
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CAM", data, StopAtFirstBlock), -1004);
  EXPECT_EQ(m_qv->lastErrorDetail, 92);
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CAM", data), 0);

  // A path whose folder does not fit the request's field is a bad argument.
  EXPECT_EQ(Write("/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/A.BIN", data), -1000);
  EXPECT_EQ(m_qv->lastErrorDetail, 67);
  // -100023 goes through 72 to -1028.
  m_camera.failures[kDispExchange] = -100023;
  EXPECT_EQ(Write("/SYSTEM/UPDATE.CAM", data), -1028);
}

TEST_F(CameraServiceTest, DeletingOneFileOrAFoldersContents) {
  m_camera.files = {{"SYSTEM/", "UPDATE.CAM", {1}, {}, {}, {}, 0},
                    {"SYSTEM/", "UPDATE.CRS", {2}, {}, {}, {}, 0},
                    {"DCIM/100CASIO/", "CIMG0001.JPG", {3}, {}, {}, {}, 0}};
  // Deleting a single file sends one delete for "2:SYSTEM/UPDATE.CRS" with 1 and 0xFFFF and no
  // listing. A path ending in '/' lists the folder once and deletes each file in it in order,
  // leaving files in other folders alone.
  ASSERT_EQ(m_qv->DeleteCameraFile(&m_conn, "/SYSTEM/UPDATE.CRS"), 0);
  auto deletes = m_camera.CallsOf(kDispDeleteObject);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].locations[0], "2:SYSTEM/UPDATE.CRS");
  EXPECT_EQ(deletes[0].ints, (std::vector<int32_t>{1, 0xFFFF}));
  EXPECT_TRUE(m_camera.Exchanges(kCmdListFiles).empty());

  m_camera.calls.clear();
  ASSERT_EQ(m_qv->DeleteCameraFile(&m_conn, "/SYSTEM/"), 0);
  EXPECT_EQ(m_camera.Exchanges(kCmdListFiles).size(), 1u);
  deletes = m_camera.CallsOf(kDispDeleteObject);
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0].locations[0], "2:SYSTEM/UPDATE.CAM");
  EXPECT_EQ(deletes[1].locations[0], "2:SYSTEM/UPDATE.CRS");

  // A failed delete reaches the caller; one whose location does not fit is refused unsent.
  m_camera.calls.clear();
  // -100040 goes through 85 to -1006. The 60-character folder is refused with 67 before sending,
  // so the delete count stays at 1.
  m_camera.failures[kDispDeleteObject] = -100040;
  EXPECT_EQ(m_qv->DeleteCameraFile(&m_conn, "/SYSTEM/UPDATE.CAM"), -1006);
  EXPECT_EQ(m_qv->lastErrorDetail, 85);
  const std::string longPath = "/" + std::string(60, 'D') + "/A.BIN";
  EXPECT_EQ(m_qv->DeleteCameraFile(&m_conn, longPath.c_str()), -1000);
  EXPECT_EQ(m_qv->lastErrorDetail, 67);
  EXPECT_EQ(m_camera.CallsOf(kDispDeleteObject).size(), 1u);
}

TEST_F(CameraServiceTest, PrepareAndSignal) {
  // Prepare targets "2:SYSTEM/" with 1 and 0xFFFF. Signal sends its 0 as the closing value. On
  // failure, -100015 goes through 71 to -1028, and -200004 through 75 to -1020.
  ASSERT_EQ(m_qv->PrepareSystemFolder(&m_conn), 0);
  auto prepares = m_camera.CallsOf(kDispPrepareFolder);
  ASSERT_EQ(prepares.size(), 1u);
  EXPECT_EQ(prepares[0].locations[0], "2:SYSTEM/");
  EXPECT_EQ(prepares[0].ints, (std::vector<int32_t>{1, 0xFFFF}));

  ASSERT_EQ(m_qv->SignalCamera(&m_conn, 0), 0);
  auto signals = m_camera.CallsOf(kDispSendClosingValue);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].ints, std::vector<int32_t>{0});

  m_camera.failures[kDispPrepareFolder] = -100015;
  m_camera.failures[kDispSendClosingValue] = -200004;
  EXPECT_EQ(m_qv->PrepareSystemFolder(&m_conn), -1028);
  EXPECT_EQ(m_qv->SignalCamera(&m_conn, 0), -1020);
}

TEST_F(CameraServiceTest, CopiesOutKeepTheCallersParts) {
  m_qv->pictureEntry.width = 640;
  int marker = 0;
  PictureEntry entry{};
  entry.callerBuffer = &marker;
  // The copy takes the object's width but keeps the caller's buffer pointer. SetFileName keeps at
  // most 255 characters of a 301-character path.
  m_qv->GetPictureEntry(&entry);
  EXPECT_EQ(entry.width, 640);
  EXPECT_EQ(entry.callerBuffer, &marker);

  const std::string longPath = "/" + std::string(300, 'P');
  m_qv->SetFileName(longPath.c_str());
  EXPECT_EQ(std::strlen(m_qv->filePath), 255u);
}

}  // namespace
}  // namespace fwltest
