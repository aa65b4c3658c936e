// The camera object's tests run against the link tests' fake control, extended with what the
// camera layer asks for: number and text properties by key, identity and status words, new
// objects, and failures of one property or of the n-th call of a method.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/byteorder.h"
#include "fwloader/camera/camera_models.h"
#include "fwloader/camera/protocol_camera.h"
#include "link_fake_control.h"

namespace fwltest {

// A property key from its four characters, as the tests' tables spell them.
inline uint32_t Key(const char* key) { return qv::GetBE32(reinterpret_cast<const uint8_t*>(key)); }

struct CameraAnswers {
  std::map<uint32_t, int32_t> numbers;
  std::map<uint32_t, std::string> texts;
  std::map<uint32_t, int32_t> propertyFailures;  // key -> code
  bool nullRecords = false;                       // GetProperty succeeds with no record
  std::array<uint32_t, kIdentityWords> identity{};
  std::array<uint32_t, kStatusWords> status{};
  std::vector<std::string> newObjects;            // handed out once by ListNewObjects
  // dispatch id -> {n, code}: the n-th call of the method (1-based) and every later one fail.
  std::map<int32_t, std::pair<int, int32_t>> failFromCall;
  std::map<int32_t, int> callCounts;

  void SetText(const char* key, std::string text) { texts[Key(key)] = std::move(text); }
  void SetNumber(const char* key, int32_t value) { numbers[Key(key)] = value; }
};

inline CameraAnswers* gAnswers = nullptr;

class CameraFakeControl : public FakeControl {
 public:
  explicit CameraFakeControl(std::string classId) : FakeControl(classId), m_classId(std::move(classId)) {}

  int32_t Invoke(int32_t id, const DispatchArg* args, size_t count) override {
    const int n = ++gAnswers->callCounts[id];
    if (auto it = gAnswers->failFromCall.find(id); it != gAnswers->failFromCall.end() && n >= it->second.first) {
      Record(id, args, count);
      return it->second.second;
    }
    switch (id) {
      case kDispGetProperty:
      case kDispReadIdentity:
      case kDispReadStatusRecord:
      case kDispListNewObjects:
      case kDispPrepareFolder:
      case kDispDeleteObject:
        break;
      default:
        return FakeControl::Invoke(id, args, count);
    }
    Record(id, args, count);
    if (auto it = gFake->failures.find(id); it != gFake->failures.end()) return it->second;
    switch (id) {
      case kDispGetProperty: {
        const uint32_t key = uint32_t(args[0].value);
        if (auto it = gAnswers->propertyFailures.find(key); it != gAnswers->propertyFailures.end())
          return it->second;
        *static_cast<PropertyRecord**>(args[1].pointer) = gAnswers->nullRecords ? nullptr : MakeRecord(key);
        return 0;
      }
      case kDispReadIdentity:
        std::memcpy(args[0].pointer, gAnswers->identity.data(), sizeof gAnswers->identity);
        return 0;
      case kDispReadStatusRecord:
        std::memcpy(args[0].pointer, gAnswers->status.data(), sizeof gAnswers->status);
        return 0;
      case kDispListNewObjects:
        *static_cast<int32_t*>(args[0].pointer) = int32_t(gAnswers->newObjects.size());
        *static_cast<ObjectSpec**>(args[1].pointer) = MallocSpecs(gAnswers->newObjects);
        gAnswers->newObjects.clear();
        return 0;
      default:  // kDispPrepareFolder, kDispDeleteObject
        return 0;
    }
  }

 private:
  void Record(int32_t id, const DispatchArg* args, size_t count) {
    FakeCall call;
    call.classId = m_classId;
    call.id = id;
    for (size_t i = 0; i < count; ++i)
      if (args[i].kind != DispatchArg::kPointer) call.ints.push_back(args[i].value);
    if (id == kDispPrepareFolder || id == kDispDeleteObject) {
      auto* spec = static_cast<const ObjectSpec*>(args[0].pointer);
      call.locations.push_back(spec->location);
      call.ints.push_back(spec->word1);
      call.ints.push_back(spec->word2);
    }
    gFake->calls.push_back(call);
  }

  static PropertyRecord* MakeRecord(uint32_t key) {
    auto* record = static_cast<PropertyRecord*>(std::calloc(1, sizeof(PropertyRecord)));
    record->key = key;
    if (auto it = gAnswers->texts.find(key); it != gAnswers->texts.end()) {
      record->type = kPropertyText;
      // A text of 64 characters or more fills the field without a terminator.
      std::memcpy(record->value.text, it->second.data(), std::min(it->second.size(), kPropertyTextBytes));
    } else {
      record->type = kPropertyNumber;
      auto number = gAnswers->numbers.find(key);
      record->value.number = number != gAnswers->numbers.end() ? number->second : 0;
    }
    return record;
  }

  std::string m_classId;
};

constexpr uint32_t kCardBit = 0x80000000u;

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFake = &m_camera;
    gAnswers = &m_answers;
    m_answers.SetText("camf", "CASIO QV410 Digital Camera");
    m_answers.SetText("cmne", "MY CAMERA");
    m_answers.SetNumber("baud", 115200);
    m_answers.SetNumber("cmpc", 3);
    m_answers.SetNumber("mcap", 0);
    m_answers.SetNumber("ssiz", 3);
    m_answers.status[1] = 1;
    m_answers.status[16] = kCardBit;
    m_answers.identity[52] = 0x01000500;
    for (const char* id : {kSerialControlClass, kPortControlClass, kUsbControlClass}) {
      std::string classId = id;
      RegisterControlClass(classId, [classId] {
        gFake->created.push_back(classId);
        return std::make_unique<CameraFakeControl>(classId);
      });
    }
  }
  void TearDown() override {
    FailAllocationAfter(0);
    for (const char* id : {kSerialControlClass, kPortControlClass, kUsbControlClass})
      UnregisterControlClass(id);
    EXPECT_EQ(m_camera.liveControls, 0);
    EXPECT_EQ(CLinkWnd::LiveWindowCount(), 0);
    gFake = nullptr;
    gAnswers = nullptr;
  }

  // A connection record for a serial link on port 0 at the control's rate.
  static cam::CameraConnection Connection(int32_t linkKind = kLinkSerial, int32_t port = 0) {
    return {port, 0, 0, linkKind, 0, 0, 0};
  }

  // Makes, initialises and opens a camera object; the opening's calls are forgotten.
  template <class Camera>
  std::unique_ptr<Camera> Open(cam::CameraConnection& conn) {
    auto camera = std::make_unique<Camera>();
    camera->Initialize();
    cam::CameraVersionRecord version = {cam::kInterfaceVersion, nullptr};
    EXPECT_EQ(camera->OpenCamera(&version, &conn), 0);
    m_camera.calls.clear();
    m_answers.callCounts.clear();
    return camera;
  }

  FakeCamera m_camera;
  CameraAnswers m_answers;
};

}  // namespace fwltest
