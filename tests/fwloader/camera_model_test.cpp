// The camera object: error model, constructors, opening and model identification, closing.
#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "fwloader/link/link_memory.h"

namespace fwltest {
namespace {

using namespace fwl::cam;

// ---- error model ---------------------------------------------------------------------------

TEST(CameraErrorTest, MapLinkResultGivesEveryRowItsInternalCode) {
  // Each row pairs a link result with the internal code MapLinkResult must leave in pendingError.
  // Several link results share one code, for example -100012 and -100013 both give 79. The
  // unlisted results -1, -100041, -101006, -200006 and the positive 5 all give 86, so the table
  // covers the fallback as well as every mapped value.
  const std::pair<int32_t, int32_t> rows[] = {
      {0, 0},        {-100002, 2},  {-100006, 4},  {-100007, 76}, {-100008, 77}, {-100009, 78},
      {-100012, 79}, {-100013, 79}, {-100014, 68}, {-100015, 71}, {-100016, 80}, {-100018, 81},
      {-100019, 82}, {-100021, 67}, {-100022, 69}, {-100023, 72}, {-100025, 71}, {-100028, 71},
      {-100031, 71}, {-100038, 83}, {-100039, 84}, {-100040, 85}, {-101004, 72}, {-101005, 72},
      {-100001, 87}, {-100003, 87}, {-100004, 87}, {-100005, 87}, {-100010, 87}, {-100011, 87},
      {-100017, 87}, {-100020, 87}, {-100024, 87}, {-100032, 87}, {-100037, 87}, {-200001, 92},
      {-200002, 90}, {-200003, 73}, {-200004, 75}, {-200005, 74}, {-100042, 94}, {-100043, 95},
      {-1, 86},      {-100041, 86}, {-101006, 86}, {-200006, 86}, {5, 86},
  };
  // One object serves every row, so each row sets both fields again before the call.
  CProtocolCamera camera;
  for (auto [link, internal] : rows) {
    SCOPED_TRACE(link);
    camera.linkResult = link;
    // Seeding 99, a code no row expects, proves MapLinkResult replaces pendingError on every row,
    // including the 0 row, where it must end as 0.
    camera.pendingError = 99;
    camera.MapLinkResult();
    EXPECT_EQ(camera.pendingError, internal);
  }
}

TEST(CameraErrorTest, MapErrorGivesThePublicCodeAndKeepsTheDetail) {
  // Rows pair an internal code with the public result MapError gives. Codes 96, 500 and -3 belong
  // to no mapped group and give -10000, so the table also pins the fallback.
  const std::pair<int32_t, int16_t> rows[] = {
      {1, -1003},  {2, -1002},   {3, -1027},    {4, -1022},   {5, -1000},  {24, -1000}, {25, -1019},
      {26, -1000}, {69, -1000},  {70, -1000},   {71, -1028},  {72, -1028}, {73, -1020}, {74, -1020},
      {75, -1020}, {90, -1020},  {91, -1020},   {93, -1020},  {76, -1006}, {77, -1006}, {79, -1006},
      {86, -1006}, {87, -1006},  {89, -1006},   {78, -1011},  {88, -1011}, {92, -1004}, {94, -1028},
      {95, -1028}, {96, -10000}, {500, -10000}, {-3, -10000},
  };
  CProtocolCamera camera;
  for (auto [internal, result] : rows) {
    SCOPED_TRACE(internal);
    camera.pendingError = internal;
    // MapError consumes the pending code. The mapped value goes to publicResult, the raw internal
    // code goes to lastErrorDetail, and pendingError returns to 0. For example, 78 gives -1011
    // with detail 78.
    camera.MapError();
    EXPECT_EQ(camera.publicResult, result);
    EXPECT_EQ(camera.lastErrorDetail, internal);
    EXPECT_EQ(camera.pendingError, 0);
  }
  // No pending code: a clean result, the last detail kept.
  camera.MapError();
  EXPECT_EQ(camera.publicResult, 0);
  EXPECT_EQ(camera.lastErrorDetail, -3);
}

TEST(CameraErrorTest, TheBaseClassTranslatesNothing) {
  // On the base class, MapError and ClearError leave pendingError at 3 and publicResult at 0, and
  // IsReady reports 1 even with a code pending.
  CCamera camera;
  camera.pendingError = 3;
  camera.MapError();
  camera.ClearError();
  EXPECT_EQ(camera.pendingError, 3);
  EXPECT_EQ(camera.publicResult, 0);
  EXPECT_EQ(camera.IsReady(), 1);
}

// ---- constructors --------------------------------------------------------------------------

TEST(CameraConstructorTest, GenericAndModelDefaults) {
  // Before Initialize, a generic object has model code 0, speed 9600, port 1 and link kind 1, and
  // it has neither a link nor a folder list.
  CProtocolCamera generic;
  EXPECT_EQ(generic.modelCode, 0);
  EXPECT_EQ(generic.linkSpeed, 9600);
  EXPECT_EQ(generic.port, 1);
  EXPECT_EQ(generic.linkKind, 1);
  // The name pointer starts aimed at the object's own name buffer.
  EXPECT_EQ(generic.namePtr, generic.name);
  EXPECT_EQ(generic.link, nullptr);
  EXPECT_EQ(generic.folders, nullptr);
  EXPECT_EQ(generic.pictureSettings.aper, 0);

  CCameraQV410 qv410;
  CCameraQV460 qv460;
  // One row per initial field value. a410 is the value expected on the object with model code 111,
  // and a460 the value on the object with code 110.
  struct Row {
    const char* field;
    int32_t a410, a460;
  };
  const PictureSettings& p4 = qv410.pictureSettings;
  const PictureSettings& p6 = qv460.pictureSettings;
  const CaptureSettings& c4 = qv410.captureSettings;
  const CaptureSettings& c6 = qv460.captureSettings;
  // Most fields agree between the two models. The ones that differ show each constructor sets its
  // own values, for example aper 400 against 280, zpos 10 against 0, and the three sizes 3 against
  // 0.
  const Row rows[] = {
      {"modelCode", 111, 110}, {"smod", 1, 1},           {"shut", 500000, 500000},
      {"aper", 400, 280},      {"fdst", 0, 1000},        {"focus", 1, 1},
      {"zpos", 10, 0},         {"wbcr", 1000, 1000},     {"wbcg", 1000, 1000},
      {"wbcb", 1000, 1000},    {"rmod", 1, 1},           {"ssiz", 3, 0},
      {"scpn", 1, 1},          {"bsiz", 3, 0},           {"bcpn", 1, 1},
      {"bint", 320, 320},      {"tsiz", 3, 0},           {"tcpn", 1, 1},
      {"tldy", 60, 60},        {"tcnt", 10, 10},         {"flty", 0, 0},
      {"mcap", 0, 0},          {"wmod", 0, 0},
  };
  // Maps a field name to that field's value so the expectations can stay a data table. A name the
  // lambda does not know fails the test and returns -1, so a misspelt row cannot pass unnoticed.
  auto value = [&](const char* field, const PictureSettings& p, const CaptureSettings& c,
                   const CProtocolCamera& cam) -> int32_t {
    const std::string f = field;
    if (f == "modelCode") return cam.modelCode;
    if (f == "smod") return p.smod;
    if (f == "shut") return p.shut;
    if (f == "aper") return p.aper;
    if (f == "fdst") return p.fdst;
    if (f == "focus") return p.focus;
    if (f == "zpos") return p.zpos;
    if (f == "wbcr") return p.wbcr;
    if (f == "wbcg") return p.wbcg;
    if (f == "wbcb") return p.wbcb;
    if (f == "rmod") return p.rmod;
    if (f == "flty") return p.flty;
    if (f == "wmod") return p.wmod;
    if (f == "ssiz") return c.ssiz;
    if (f == "scpn") return c.scpn;
    if (f == "bsiz") return c.bsiz;
    if (f == "bcpn") return c.bcpn;
    if (f == "bint") return c.bint;
    if (f == "tsiz") return c.tsiz;
    if (f == "tcpn") return c.tcpn;
    if (f == "tldy") return c.tldy;
    if (f == "tcnt") return c.tcnt;
    if (f == "mcap") return c.mcap;
    ADD_FAILURE() << field;
    return -1;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(value(row.field, p4, c4, qv410), row.a410);
    EXPECT_EQ(value(row.field, p6, c6, qv460), row.a460);
  }
}

// ---- opening -------------------------------------------------------------------------------

using CameraOpenTest = CameraTest;

TEST_F(CameraOpenTest, ArgumentChecksComeInTheirOrder) {
  // Initialize runs before OpenCamera here and in every other open in these tests.
  CProtocolCamera camera;
  camera.Initialize();
  CameraVersionRecord good = {kInterfaceVersion, nullptr};
  CameraVersionRecord old = {34, nullptr};
  CameraConnection conn = Connection();

  // With no connection record, the old version is never looked at: the result is -1000 with detail
  // 7. A missing version with a record present gives detail 21 instead, so the record check comes
  // first.
  EXPECT_EQ(camera.OpenCamera(&old, nullptr), -1000);
  EXPECT_EQ(camera.lastErrorDetail, 7);
  EXPECT_EQ(camera.OpenCamera(nullptr, &conn), -1000);
  EXPECT_EQ(camera.lastErrorDetail, 21);

  // A wrong version is returned directly: the code stays pending, publicResult unchanged.
  EXPECT_EQ(camera.OpenCamera(&old, &conn), -1019);
  // Version 34 is refused with -1019 without MapError running. The raw 25 stays pending (the error
  // table maps 25 to -1019 too), and publicResult still holds the -1000 left by the previous call.
  EXPECT_EQ(camera.pendingError, 25);
  EXPECT_EQ(camera.publicResult, -1000);

  conn.isOpen = 1;
  // An already-open record with the old version still gives -1019, so the version is checked
  // before the open state. With a good version, the open state gives -1016 before any control is
  // created.
  EXPECT_EQ(camera.OpenCamera(&old, &conn), -1019);
  EXPECT_EQ(camera.OpenCamera(&good, &conn), -1016);
  EXPECT_TRUE(m_camera.created.empty());

  // Only the low 16 bits of the version count.
  conn.isOpen = 0;
  // Setting bit 16 on top of the current version still opens, because only the low 16 bits are
  // compared.
  CameraVersionRecord high = {0x10000 | kInterfaceVersion, nullptr};
  EXPECT_EQ(camera.OpenCamera(&high, &conn), 0);
  EXPECT_EQ(camera.CloseCamera(&conn), 0);
}

TEST_F(CameraOpenTest, TheRecordGetsWhatTheLinkUses) {
  // The record starts with port 0, speed code 0 and nonzero values in its last two fields. After
  // opening, reserved reads 0 while spare keeps its 55.
  CameraConnection conn = {0, 0, 0, kLinkSerial, 0, 77, 55};
  auto camera = Open<CProtocolCamera>(conn);
  // The record receives the port, speed code and model the link reports, while the object stores
  // the rate itself. Code 1152 here matches 115200, and the next test traces each code to its rate
  // in the same way, for example 96 to 9600.
  EXPECT_EQ(conn.port, 3);
  EXPECT_EQ(conn.speedCode, 1152);
  EXPECT_EQ(conn.modelCode, 111);
  EXPECT_EQ(conn.linkKind, kLinkSerial);
  EXPECT_EQ(conn.isOpen, 1);
  EXPECT_EQ(conn.reserved, 0);
  EXPECT_EQ(conn.spare, 55);
  EXPECT_EQ(camera->modelCode, 111);
  EXPECT_EQ(camera->linkSpeed, 115200);
  EXPECT_EQ(camera->port, 3);
  EXPECT_EQ(camera->CloseCamera(&conn), 0);
  EXPECT_EQ(conn.isOpen, 0);
  EXPECT_EQ(camera->link, nullptr);
}

TEST_F(CameraOpenTest, PortAndSpeedCodesSelectOrKeep) {
  struct Case {
    int32_t port, speedCode;
    int32_t sentPort, sentRate;  // 'cmpt' and 'baud' handed to the control; 0 = none
  };
  // sentPort and sentRate are the values set on the control, with 0 meaning no set was seen. Port
  // -1 and port 12 both keep the object's port 1. Speed code 0 sends no rate at all, while the
  // unknown code 7 still sends 9600.
  const Case cases[] = {
      {12, 0, 1, 0},        // port 12 keeps the object's port 1
      {-1, 96, 1, 9600},
      {4, 192, 4, 19200},
      {0, 384, 0, 38400},   // port 0 lets the control choose
      {9, 576, 9, 57600},
      {2, 1152, 2, 115200},
      {2, 7, 2, 9600},      // an unknown code keeps 9600
  };
  for (const Case& c : cases) {
    // Combines port and code into one trace number: port 4 with code 192 shows as 40192.
    SCOPED_TRACE(c.port * 10000 + c.speedCode);
    // The shared fake keeps a log across iterations. Clearing it means only this open's property
    // sets are counted.
    m_camera.calls.clear();
    CProtocolCamera camera;
    camera.Initialize();
    CameraVersionRecord version = {kInterfaceVersion, nullptr};
    CameraConnection conn = {c.port, c.speedCode, 0, kLinkSerial, 0, 0, 0};
    ASSERT_EQ(camera.OpenCamera(&version, &conn), 0);
    int32_t sentPort = 0, sentRate = 0;
    // A key that is never set leaves 0. If a key is set more than once, the last value counts.
    for (const FakeCall& call : m_camera.CallsOf(kDispSetProperty)) {
      if (call.propertyKey == kPropertyPort) sentPort = call.propertyValue;
      if (call.propertyKey == kPropertyBitRate) sentRate = call.propertyValue;
    }
    EXPECT_EQ(sentPort, c.sentPort);
    EXPECT_EQ(sentRate, c.sentRate);
    EXPECT_EQ(camera.CloseCamera(&conn), 0);
  }
}

TEST_F(CameraOpenTest, ReportedPortAndRateOutsideTheCodesWriteBackZero) {
  // The fake reports port 12 and rate 300, and neither is one of the known codes. The record
  // therefore gets 0 for both, while the object still stores port 12 as reported.
  m_answers.SetNumber("cmpc", 12);
  m_answers.SetNumber("baud", 300);
  CameraConnection conn = Connection(kLinkUsb, 5);
  auto camera = Open<CProtocolCamera>(conn);
  EXPECT_EQ(conn.port, 0);
  EXPECT_EQ(conn.speedCode, 0);
  EXPECT_EQ(camera->port, 12);
  EXPECT_EQ(conn.linkKind, kLinkUsb);
  EXPECT_EQ(camera->CloseCamera(&conn), 0);
}

TEST_F(CameraOpenTest, OnlyASerialLinkGetsTheSerialSetup) {
  // Only the serial kind sends the serial setup exchange. In that request, the 32-bit words at
  // bytes 12 and 16 carry 10 and 5.
  for (int32_t kind : {kLinkSerial, kLinkPort, kLinkUsb}) {
    SCOPED_TRACE(kind);
    m_camera.calls.clear();
    CProtocolCamera camera;
    camera.Initialize();
    CameraVersionRecord version = {kInterfaceVersion, nullptr};
    CameraConnection conn = Connection(kind);
    ASSERT_EQ(camera.OpenCamera(&version, &conn), 0);
    auto setups = m_camera.Exchanges(kCmdSerialSetup);
    ASSERT_EQ(setups.size(), kind == kLinkSerial ? 1u : 0u);
    if (!setups.empty()) {
      EXPECT_EQ(qv::GetBE32(setups[0].request.data() + 12), 10u);
      EXPECT_EQ(qv::GetBE32(setups[0].request.data() + 16), 5u);
    }
    EXPECT_EQ(camera.CloseCamera(&conn), 0);
  }
}

TEST_F(CameraOpenTest, AnAutomaticSearchReportsTheKindThatWorked) {
  // Opening the serial control fails with -100007, so the automatic search must go on to another
  // kind. The record then reports USB, the kind that actually opened.
  m_camera.openFailures[kSerialControlClass] = -100007;
  CameraConnection conn = Connection(kLinkAuto);
  auto camera = Open<CProtocolCamera>(conn);
  EXPECT_EQ(conn.linkKind, kLinkUsb);
  EXPECT_EQ(camera->CloseCamera(&conn), 0);
}

TEST_F(CameraOpenTest, ModelIdentification) {
  // The "camf" text decides identification. The generic object accepts either model and stores its
  // code in the record. Each model object answers -1003 to the other model's text. Text naming
  // both models resolves to 111 because that name is tested first. Unmatched or empty text is
  // refused by all three objects.
  struct Case {
    const char* text;
    int16_t generic;  // result of the generic object
    int32_t model;
    int16_t qv410, qv460;  // results of the model objects
  };
  const Case cases[] = {
      {"CASIO QV410", 0, 111, 0, -1003},
      {"QV460", 0, 110, -1003, 0},
      {"QV460/QV410 dual", 0, 111, 0, -1003},  // both names: QV410 is tested first
      {"QV400", -1003, 0, -1003, -1003},
      {"", -1003, 0, -1003, -1003},
  };
  // On success, checks the record is open and closes it again. On rejection, checks cleanup:
  // detail 1 (which the error table maps to -1003), record closed, link object kept but closed,
  // and no control left alive.
  auto open = [&](CProtocolCamera& camera, CameraConnection& conn) {
    camera.Initialize();
    CameraVersionRecord version = {kInterfaceVersion, nullptr};
    int16_t result = camera.OpenCamera(&version, &conn);
    if (result == 0) {
      EXPECT_EQ(conn.isOpen, 1);
      EXPECT_EQ(camera.CloseCamera(&conn), 0);
    } else {
      // Rejected: the link is closed again and the record stays closed.
      EXPECT_EQ(conn.isOpen, 0);
      EXPECT_EQ(camera.lastErrorDetail, 1);
      // After a rejection the link pointer is still set and can be read here; only its open flag
      // is cleared.
      EXPECT_EQ(camera.link->isOpen, 0);
      EXPECT_EQ(m_camera.liveControls, 0);
    }
    return result;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    m_answers.SetText("camf", c.text);
    CProtocolCamera generic;
    CameraConnection conn = Connection();
    EXPECT_EQ(open(generic, conn), c.generic);
    EXPECT_EQ(conn.modelCode, c.model);
    CCameraQV410 qv410;
    conn = Connection();
    EXPECT_EQ(open(qv410, conn), c.qv410);
    CCameraQV460 qv460;
    conn = Connection();
    EXPECT_EQ(open(qv460, conn), c.qv460);
  }
}

TEST_F(CameraOpenTest, FailuresWhileConnecting) {
  // Each case arranges one failure and gives the expected result and detail. Failures from the
  // link pass through both tables, for example -100008 to 77 to -1006 and -100023 to 72 to -1028.
  // Link kind 7 is refused as a bad argument with detail 28.
  struct Case {
    const char* what;
    std::function<void(FakeCamera&, CameraAnswers&)> arrange;
    int32_t linkKind;
    int16_t result;
    int32_t detail;
  };
  const Case cases[] = {
      {"link kind 7", [](FakeCamera&, CameraAnswers&) {}, 7, -1000, 28},
      {"opening refused", [](FakeCamera& f, CameraAnswers&) { f.openFailures[kSerialControlClass] = -100008; },
       kLinkSerial, -1006, 77},
      {"rate unreadable",
       [](FakeCamera&, CameraAnswers& a) { a.propertyFailures[Key("baud")] = -100038; }, kLinkSerial,
       -1006, 83},
      {"model unreadable",
       [](FakeCamera&, CameraAnswers& a) { a.propertyFailures[Key("camf")] = -100023; }, kLinkSerial,
       -1028, 72},
      {"no record", [](FakeCamera&, CameraAnswers& a) { a.nullRecords = true; }, kLinkSerial, -1020, 90},
      {"serial setup fails", [](FakeCamera& f, CameraAnswers&) { f.failures[kDispExchange] = -100016; },
       kLinkSerial, -1006, 80},
      {"no control class", [](FakeCamera&, CameraAnswers&) { UnregisterControlClass(kUsbControlClass); },
       kLinkUsb, -1020, 74},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake drops the failures of the previous case. The answers are saved here and
    // restored at the end of the loop, so a case's property failures or null records affect only
    // that case.
    FakeCamera fresh;
    m_camera = fresh;
    CameraAnswers answers = m_answers;
    c.arrange(m_camera, m_answers);
    CProtocolCamera camera;
    camera.Initialize();
    CameraVersionRecord version = {kInterfaceVersion, nullptr};
    CameraConnection conn = Connection(c.linkKind);
    EXPECT_EQ(camera.OpenCamera(&version, &conn), c.result);
    EXPECT_EQ(camera.lastErrorDetail, c.detail);
    // Every failure path must leave the record closed, the link closed and no control alive,
    // whichever step failed.
    EXPECT_EQ(conn.isOpen, 0);
    EXPECT_EQ(camera.link->isOpen, 0);
    EXPECT_EQ(m_camera.liveControls, 0);
    m_answers = answers;
  }
}

TEST_F(CameraOpenTest, InitializeWithoutMemoryLeavesAnObjectThatFailsCleanly) {
  // With allocation failing after the first one, Initialize records 88 and creates neither a link
  // nor a folder list. OpenCamera on that object then returns -1020 and leaves the record closed.
  FailAllocationAfter(1);
  CProtocolCamera camera;
  camera.Initialize();
  EXPECT_EQ(camera.pendingError, 88);
  EXPECT_EQ(camera.link, nullptr);
  EXPECT_EQ(camera.folders, nullptr);
  CameraVersionRecord version = {kInterfaceVersion, nullptr};
  CameraConnection conn = Connection();
  EXPECT_EQ(camera.OpenCamera(&version, &conn), -1020);
  EXPECT_EQ(conn.isOpen, 0);
}

// ---- closing -------------------------------------------------------------------------------

TEST_F(CameraOpenTest, AFailedCloseKeepsTheLinkForALaterOne) {
  CameraConnection conn = Connection();
  auto camera = Open<CCameraQV410>(conn);
  // As with OpenCamera, a missing record is refused with -1000 and detail 7.
  EXPECT_EQ(camera->CloseCamera(nullptr), -1000);
  EXPECT_EQ(camera->lastErrorDetail, 7);

  // When the close call on the link fails with -100019, the result goes through 82 to -1006. The
  // record stays open and the link object is kept, so a later close can retry.
  m_camera.failures[kDispOpenLink] = -100019;
  EXPECT_EQ(camera->CloseCamera(&conn), -1006);
  EXPECT_EQ(camera->lastErrorDetail, 82);
  EXPECT_EQ(conn.isOpen, 1);
  ASSERT_NE(camera->link, nullptr);

  m_camera.failures.clear();
  EXPECT_EQ(camera->CloseCamera(&conn), 0);
  EXPECT_EQ(conn.isOpen, 0);
  EXPECT_EQ(camera->link, nullptr);
  // Once closed, another close reports -1013, the same result the service tests get from calls on
  // a closed record.
  EXPECT_EQ(camera->CloseCamera(&conn), -1013);
}

TEST_F(CameraOpenTest, TheDestructorReleasesAnOpenLink) {
  m_answers.SetText("camf", "QV460");
  CameraConnection conn = Connection();
  // Deleting through a CCamera pointer must still reach the model object's cleanup, which drops
  // the live control count from 1 to 0.
  std::unique_ptr<CCamera> camera = Open<CCameraQV460>(conn);
  EXPECT_EQ(m_camera.liveControls, 1);
  camera.reset();
  EXPECT_EQ(m_camera.liveControls, 0);
}

}  // namespace
}  // namespace fwltest
