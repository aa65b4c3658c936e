// CameraLink, the control wrapper, the host window and the registry, against the fake control.
#include <gtest/gtest.h>

#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/result_codes.h"
#include "link_fake_control.h"

namespace fwltest {
namespace {

using LinkTest = FakeCameraTest;

// The state every failed open and every close is expected to leave: no control, no host window,
// not open, and no control or window still alive.
void ExpectReleased(const CameraLink& link) {
  EXPECT_EQ(link.control, nullptr);
  EXPECT_EQ(link.hostWindow, nullptr);
  EXPECT_EQ(link.isOpen, 0);
  EXPECT_EQ(gFake->liveControls, 0);
  EXPECT_EQ(CLinkWnd::LiveWindowCount(), 0);
}

TEST_F(LinkTest, OpeningHandsEachLinkTypeItsPortAndRate) {
  struct Case {
    int32_t type, port, rate;
    const char* classId;
    std::vector<std::pair<uint32_t, int32_t>> properties;
  };
  // A property is expected only for a non-zero setting, and only where the link type takes it.
  // Serial gets port and rate, the port link only the port, USB neither. For example, serial with
  // port 0 and rate 9600 sends the rate alone.
  const Case cases[] = {
      {kLinkSerial, 0, 0, kSerialControlClass, {}},
      {kLinkSerial, 3, 115200, kSerialControlClass, {{kPropertyPort, 3}, {kPropertyBitRate, 115200}}},
      {kLinkSerial, 0, 9600, kSerialControlClass, {{kPropertyBitRate, 9600}}},
      {kLinkPort, 4, 9600, kPortControlClass, {{kPropertyPort, 4}}},
      {kLinkUsb, 5, 9600, kUsbControlClass, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classId);
    m_camera.calls.clear();
    m_camera.created.clear();
    CameraLink link;
    link.SetLinkType(c.type);
    link.SetPort(c.port);
    link.SetBitRate(c.rate);
    ASSERT_EQ(link.Open(true), 0);
    EXPECT_EQ(link.isOpen, 1);
    EXPECT_EQ(m_camera.created, std::vector<std::string>{c.classId});
    std::vector<std::pair<uint32_t, int32_t>> properties;
    for (const auto& call : m_camera.CallsOf(kDispSetProperty))
      properties.emplace_back(call.propertyKey, call.propertyValue);
    EXPECT_EQ(properties, c.properties);
    ASSERT_FALSE(m_camera.calls.empty());
    EXPECT_EQ(m_camera.calls.back().id, kDispOpenLink);
    // OpenLink is the last call, with 1 for opening.
    EXPECT_EQ(m_camera.calls.back().ints, std::vector<int32_t>{1});

    m_camera.calls.clear();
    // Closing makes exactly one call, OpenLink with 0. It releases the control while the settings
    // stay.
    EXPECT_EQ(link.Open(false), 0);
    ASSERT_EQ(m_camera.calls.size(), 1u);
    EXPECT_EQ(m_camera.calls[0].id, kDispOpenLink);
    EXPECT_EQ(m_camera.calls[0].ints, std::vector<int32_t>{0});
    ExpectReleased(link);
    EXPECT_EQ(link.port, c.port);  // settings survive
  }
}

TEST_F(LinkTest, OpenOnAnOpenLinkAndCloseOnAClosedOneLeaveTheControlAlone) {
  CameraLink link;
  // Closing a link that was never opened makes no call.
  EXPECT_EQ(link.Open(false), 0);
  EXPECT_TRUE(m_camera.calls.empty());
  link.SetLinkType(kLinkSerial);
  ASSERT_EQ(link.Open(true), 0);
  m_camera.calls.clear();
  // A second open, even after the type changes, is expected to make no call and create no control.
  link.SetLinkType(kLinkUsb);
  EXPECT_EQ(link.Open(true), 0);
  EXPECT_TRUE(m_camera.calls.empty());
  EXPECT_EQ(m_camera.created.size(), 1u);
  EXPECT_EQ(link.Open(false), 0);
  // The second close makes no call, so the count stays at the first close's one call.
  EXPECT_EQ(link.Open(false), 0);
  EXPECT_EQ(m_camera.calls.size(), 1u);
}

TEST_F(LinkTest, AutomaticSearchTriesSerialThenUsb) {
  struct Case {
    std::map<std::string, int32_t> failures;
    int32_t result, finalType;
    std::vector<std::string> created;
  };
  // The link type is never set here, so the search runs. A serial failure falls through to USB.
  // When both fail, the last code, -100008, is returned, the type goes back to automatic and
  // everything is released.
  const Case cases[] = {
      {{}, 0, kLinkSerial, {kSerialControlClass}},
      {{{kSerialControlClass, -100007}}, 0, kLinkUsb, {kSerialControlClass, kUsbControlClass}},
      {{{kSerialControlClass, -100007}, {kUsbControlClass, -100008}},
       -100008,
       kLinkAuto,
       {kSerialControlClass, kUsbControlClass}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    m_camera.created.clear();
    m_camera.openFailures = c.failures;
    CameraLink link;
    EXPECT_EQ(link.Open(true), c.result);
    EXPECT_EQ(link.lastResult, c.result);
    int32_t type = -1;
    EXPECT_EQ(link.GetLinkType(&type), 0);
    EXPECT_EQ(type, c.finalType);
    EXPECT_EQ(m_camera.created, c.created);
    if (c.result != 0) ExpectReleased(link);
    // Closes the link before the next case.
    link.Open(false);
  }
}

TEST_F(LinkTest, FailedOpeningReleasesEverythingCreatedSoFar) {
  struct Case {
    const char* what;
    int failAllocation;          // 0: none
    bool unregisterSerial;
    int32_t failDispatch, code;  // a control method that fails, and with what
    int32_t result;
    bool openLinkCalled;
  };
  // The first two cases expect the wrapper to be the first allocation counted and the host window
  // the second. A failed SetProperty ends the opening before OpenLink is called; a failed OpenLink
  // is called once.
  const Case cases[] = {
      {"wrapper allocation", 1, false, 0, 0, kResultNoControlObject, false},
      {"host window allocation", 2, false, 0, 0, kResultNoHostWindow, false},
      {"class not registered", 0, true, 0, 0, kResultControlNotCreated, false},
      {"SetProperty fails", 0, false, kDispSetProperty, -100012, -100012, false},
      {"OpenLink fails", 0, false, kDispOpenLink, -100013, -100013, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_camera.calls.clear();
    m_camera.failures.clear();
    if (c.failDispatch) m_camera.failures[c.failDispatch] = c.code;
    if (c.unregisterSerial) UnregisterControlClass(kSerialControlClass);
    CameraLink link;
    link.SetLinkType(kLinkSerial);
    link.SetPort(2);
    // Armed only around Open, and switched off again before the checks.
    FailAllocationAfter(c.failAllocation);
    EXPECT_EQ(link.Open(true), c.result);
    FailAllocationAfter(0);
    EXPECT_EQ(link.lastResult, c.result);
    EXPECT_EQ(m_camera.CallsOf(kDispOpenLink).size(), c.openLinkCalled ? 1u : 0u);
    ExpectReleased(link);
    // SetUp registers all three classes again, restoring the one this case removed.
    if (c.unregisterSerial) SetUp();
  }
}

TEST_F(LinkTest, FailedCloseStillMarksTheLinkClosedAndReleasesIt) {
  CameraLink link;
  link.SetLinkType(kLinkUsb);
  ASSERT_EQ(link.Open(true), 0);
  // The failure is set after opening, so only the closing OpenLink call fails.
  m_camera.failures[kDispOpenLink] = -100018;
  EXPECT_EQ(link.Open(false), -100018);
  EXPECT_EQ(link.lastResult, -100018);
  ExpectReleased(link);
}

TEST_F(LinkTest, HostWindowIsHiddenAndHoldsTheControlAsAChild) {
  CameraLink& link = OpenLink();
  ASSERT_NE(link.hostWindow, nullptr);
  EXPECT_STREQ(link.hostWindow->GetTitle(), "Dummy Window");
  EXPECT_EQ(link.hostWindow->m_dwStyle, 0u);
  EXPECT_EQ(link.hostWindow->m_rect.right, 0);
  EXPECT_EQ(link.hostWindow->m_rect.bottom, 0);
  EXPECT_EQ(link.hostWindow->GetClassStyle(), kClassStyleHRedraw | kClassStyleVRedraw);
  EXPECT_EQ(link.hostWindow->GetCursor(), kArrowCursor);
  EXPECT_FALSE(link.hostWindow->HasBackgroundBrush() || link.hostWindow->HasIcon() ||
               link.hostWindow->HasMenu());
  ASSERT_NE(link.control, nullptr);
  EXPECT_EQ(link.control->m_dwStyle, kWindowStyleChild);
  EXPECT_EQ(link.control->m_nId, 1u);
  EXPECT_STREQ(link.control->GetClassId(), kSerialControlClass);
  // Two live windows: the host and the control.
  EXPECT_EQ(CLinkWnd::LiveWindowCount(), 2);
  EXPECT_EQ(link.Open(false), 0);
  EXPECT_EQ(CLinkWnd::LiveWindowCount(), 0);
}

TEST_F(LinkTest, ForwardingLeavesTheControlsStatusInLastResult) {
  CameraLink closed;
  // Without a control the call fails with kResultNoControlObject.
  EXPECT_EQ(closed.SendClosingValue(0), kResultNoControlObject);
  EXPECT_EQ(closed.lastResult, kResultNoControlObject);

  CameraLink& link = OpenLink();
  m_camera.failures[kDispDeleteObject] = -100038;
  ObjectSpec spec{1, 0xFFFF, "2:SYSTEM/UPDATE.CAM"};
  EXPECT_EQ(link.DeleteObject(&spec), -100038);
  EXPECT_EQ(link.lastResult, -100038);
  // lastResult follows the latest call: a success sets it back to 0.
  EXPECT_EQ(link.SendClosingValue(7), 0);
  EXPECT_EQ(link.lastResult, 0);
  auto calls = m_camera.CallsOf(kDispSendClosingValue);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ints, std::vector<int32_t>{7});
  ASSERT_EQ(m_camera.CallsOf(kDispDeleteObject).size(), 1u);
  EXPECT_EQ(m_camera.CallsOf(kDispDeleteObject)[0].locations[0], "2:SYSTEM/UPDATE.CAM");
}

TEST_F(LinkTest, SerialSetupSendsCommand145WithTwoValues) {
  CameraLink& link = OpenLink();
  EXPECT_EQ(SendSerialSetup(link, 10, 5), 0);
  auto calls = m_camera.Exchanges(kCmdSerialSetup);
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<uint8_t> expected = {0, 0, 0, 16, 1, 0, 0, 0, 0, 0x91, 0, 0,
                                         0, 0, 0, 10, 0, 0, 0, 5};
  // The request is compared byte for byte with the expected packet.
  EXPECT_EQ(calls[0].request, expected);
  EXPECT_EQ(calls[0].replyCapacity, 20480);

  m_camera.failures[kDispExchange] = -100031;
  EXPECT_EQ(SendSerialSetup(link, 10, 5), -100031);
  EXPECT_EQ(link.lastResult, -100031);
  m_camera.calls.clear();
  FailAllocationAfter(2);  // the reply buffer
  EXPECT_EQ(SendSerialSetup(link, 10, 5), kResultOutOfMemory);
  // The allocation fails before the exchange, so no call reaches the control.
  EXPECT_TRUE(m_camera.calls.empty());
}

TEST_F(LinkTest, RegistryCreatesOnlyRegisteredClasses) {
  // An unregistered id gives no control.
  EXPECT_EQ(CreateControl("{00000000-0000-0000-0000-000000000000}"), nullptr);
  // A factory that returns null gives null too.
  RegisterControlClass("test.null", [] { return std::unique_ptr<ILinkControl>(); });
  EXPECT_EQ(CreateControl("test.null"), nullptr);
  UnregisterControlClass("test.null");
  auto control = CreateControl(kUsbControlClass);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(m_camera.created, std::vector<std::string>{kUsbControlClass});
}

TEST(LinkWindowTest, ControlWrapperWithoutAControlAnswersNotCreated) {
  // A plain test with no fixture: no fake is registered and the wrapper never gets a control.
  CCamComp wrapper;
  EXPECT_EQ(wrapper.OpenLink(true), kResultControlNotCreated);
  // An 80-character class id is refused.
  EXPECT_FALSE(wrapper.SetClassId(std::string(80, 'x').c_str()));
}

}  // namespace
}  // namespace fwltest
