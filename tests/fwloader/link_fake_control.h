// A link control for the tests: registered under the three class identifiers, it records every
// call and answers the command packets from a tiny card held in memory. A hook can answer a
// command instead, and any method can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/transfer.h"
#include "fwloader/link/link_control.h"
#include "fwloader/link/link_memory.h"
#include "fwloader/protocol/packet.h"

namespace fwltest {

using namespace fwl;

// One file on the fake card, matched by exact path and name. A missing date, time or updated value
// leaves that item out of a property reply.
struct FakeFile {
  std::string path;  // "SYSTEM/"
  std::string name;  // "UPDATE.CAM"
  std::vector<uint8_t> data;
  std::optional<uint32_t> date, time, updated;
  int32_t propertyFailure = 0;  // non-zero: the property query fails with it
};

// One recorded Invoke; fields the method does not use keep their defaults.
struct FakeCall {
  std::string classId;
  int32_t id = 0;
  std::vector<int32_t> ints;     // integer and boolean arguments in order
  uint32_t propertyKey = 0;      // SetProperty
  int32_t propertyValue = 0;
  uint16_t command = 0;          // Exchange
  std::vector<uint8_t> request;  // Exchange
  int32_t replyCapacity = 0;     // Exchange
  std::vector<std::string> locations;  // object arguments
};

// An answer to an exchange. A non-zero result is returned as the call's code and no reply bytes
// are copied.
struct FakeReply {
  int32_t result = 0;
  std::vector<uint8_t> bytes;
  int32_t statedLength = -1;  // the reply length reported, when not the bytes' count
};

// The state shared by all fake controls, reached through gFake while a FakeCameraTest runs.
struct FakeCamera {
  std::vector<FakeFile> files;
  std::vector<std::string> folderNames;     // command 81
  std::vector<std::string> extraObjects;    // ListExtraObjects locations
  std::vector<std::string> storedObjects;   // ListStoredObjects locations
  std::string model = "QV410";
  // Command 64 answers by pages, as our camera does: from the entry the request's first value
  // names (counting from 1), as many as the reply capacity holds, with the number of all the
  // listing's entries in the reply head's bytes 5 to 7. Otherwise every entry in one reply.
  bool pagesListings = false;
  std::map<int32_t, int32_t> failures;      // dispatch id -> code, every call
  std::map<std::string, int32_t> openFailures;  // class id -> code of OpenLink(true)
  // Asked first for every command; returning nullopt falls back to the built-in answers.
  std::function<std::optional<FakeReply>(uint16_t command, const uint8_t* request)> hook;
  std::vector<FakeCall> calls;
  std::vector<std::string> created;  // class ids of the controls created
  int liveControls = 0;

  std::vector<FakeCall> CallsOf(int32_t id) const {
    std::vector<FakeCall> out;
    for (const auto& call : calls)
      if (call.id == id) out.push_back(call);
    return out;
  }
  std::vector<FakeCall> Exchanges(uint16_t command) const {
    std::vector<FakeCall> out;
    for (const auto& call : calls)
      if (call.id == kDispExchange && call.command == command) out.push_back(call);
    return out;
  }
  // Returns a pointer into files, which a later push_back to files can invalidate.
  FakeFile* Find(const std::string& path, const std::string& name) {
    for (auto& file : files)
      if (file.path == path && file.name == name) return &file;
    return nullptr;
  }
};

// Set by FakeCameraTest::SetUp and cleared in TearDown. FakeControl dereferences it in every call,
// so controls may only be used while a fixture runs.
inline FakeCamera* gFake = nullptr;

// Stops at the first zero byte or after bytes, so a field that fills its whole width still gives a
// bounded string.
inline std::string Text(const uint8_t* field, size_t bytes) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), bytes));
}

// The array has one more entry than locations, left zeroed by calloc after the last. Locations
// longer than the field are cut short by snprintf.
inline ObjectSpec* MallocSpecs(const std::vector<std::string>& locations) {
  auto* specs = static_cast<ObjectSpec*>(std::calloc(locations.size() + 1, sizeof(ObjectSpec)));
  for (size_t i = 0; i < locations.size(); ++i) {
    specs[i].word1 = 1;
    specs[i].word2 = 2;
    std::snprintf(specs[i].location, sizeof specs[i].location, "%s", locations[i].c_str());
  }
  return specs;
}

class FakeControl : public ILinkControl {
 public:
  // The count lets TearDown check that every control created was destroyed.
  explicit FakeControl(std::string classId) : m_classId(std::move(classId)) { ++gFake->liveControls; }
  ~FakeControl() override { --gFake->liveControls; }

  // Records the call first, so failing calls still appear in calls. A failure set for this id then
  // applies to every such call before any method runs. Pointer arguments are left out of ints.
  int32_t Invoke(int32_t id, const DispatchArg* args, size_t count) override {
    FakeCall call;
    call.classId = m_classId;
    call.id = id;
    for (size_t i = 0; i < count; ++i)
      if (args[i].kind != DispatchArg::kPointer) call.ints.push_back(args[i].value);
    if (id == kDispSetProperty) {
      auto* record = static_cast<const PropertyRecord*>(args[0].pointer);
      call.propertyKey = record->key;
      call.propertyValue = record->value.number;
    }
    if (id == kDispDeleteObject || id == kDispPlaceInFolder) {
      call.locations.push_back(static_cast<const ObjectSpec*>(args[0].pointer)->location);
      // args[1] gives the number of entries in the array at args[2].
      if (id == kDispPlaceInFolder) {
        auto* objects = static_cast<const ObjectSpec*>(args[2].pointer);
        for (int32_t i = 0; i < args[1].value; ++i) call.locations.push_back(objects[i].location);
      }
    }
    if (id == kDispExchange) {
      // args[0] is the request length and args[2] the reply capacity going in and the reply length
      // coming out. args[3] is the reply buffer.
      auto* request = static_cast<const uint8_t*>(args[1].pointer);
      call.request.assign(request, request + args[0].value);
      call.command = qv::GetBE16(request + 8);
      call.replyCapacity = *static_cast<int32_t*>(args[2].pointer);
    }
    gFake->calls.push_back(call);
    if (auto it = gFake->failures.find(id); it != gFake->failures.end()) return it->second;

    switch (id) {
      case kDispOpenLink:
        // openFailures apply only when opening; closing with 0 succeeds unless failures names
        // OpenLink.
        if (args[0].value != 0) {
          auto it = gFake->openFailures.find(m_classId);
          if (it != gFake->openFailures.end()) return it->second;
        }
        return 0;
      case kDispGetProperty: {
        // The record is allocated with calloc, and its text holds the model name whatever key was
        // asked.
        auto* record = static_cast<PropertyRecord*>(std::calloc(1, sizeof(PropertyRecord)));
        record->key = uint32_t(args[0].value);
        record->type = kPropertyText;
        std::snprintf(record->value.text, sizeof record->value.text, "%s", gFake->model.c_str());
        *static_cast<PropertyRecord**>(args[1].pointer) = record;
        return 0;
      }
      case kDispListExtraObjects:
        *static_cast<int32_t*>(args[0].pointer) = int32_t(gFake->extraObjects.size());
        *static_cast<ObjectSpec**>(args[1].pointer) = MallocSpecs(gFake->extraObjects);
        return 0;
      case kDispListStoredObjects:
        *static_cast<int32_t*>(args[1].pointer) = int32_t(gFake->storedObjects.size());
        *static_cast<ObjectSpec**>(args[2].pointer) = MallocSpecs(gFake->storedObjects);
        return 0;
      case kDispExchange:
        return Exchange(static_cast<const uint8_t*>(args[1].pointer), static_cast<int32_t*>(args[2].pointer),
                        static_cast<uint8_t*>(args[3].pointer));
      default:
        return 0;
    }
  }

 private:
  static void Put(std::vector<uint8_t>& out, uint32_t value) {
    out.resize(out.size() + 4);
    qv::PutBE32(out.data() + out.size() - 4, value);
  }
  // The resize zeroes the field and at most bytes - 1 characters are copied, so the text always
  // ends with a zero inside its field.
  static void PutText(std::vector<uint8_t>& out, const std::string& text, size_t bytes) {
    size_t at = out.size();
    out.resize(at + bytes);
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), bytes - 1));
  }

  // A reply bigger than the capacity is refused with an error code and nothing is copied.
  // Otherwise the reported length is statedLength when one is set, else the byte count.
  int32_t Exchange(const uint8_t* request, int32_t* replyLength, uint8_t* reply) {
    const uint16_t command = qv::GetBE16(request + 8);
    FakeReply answer;
    if (gFake->hook) {
      if (auto hooked = gFake->hook(command, request)) answer = *hooked;
      else answer = Serve(command, request, *replyLength);
    } else {
      answer = Serve(command, request, *replyLength);
    }
    if (answer.result != 0) return answer.result;
    if (int32_t(answer.bytes.size()) > *replyLength) return -100030;
    if (!answer.bytes.empty()) std::memcpy(reply, answer.bytes.data(), answer.bytes.size());
    *replyLength = answer.statedLength >= 0 ? answer.statedLength : int32_t(answer.bytes.size());
    return 0;
  }

  // Every reply begins with the request's first 12 bytes. Most commands read the path from byte 16
  // and the name from byte 48. Commands with no case here get just those 12 bytes.
  FakeReply Serve(uint16_t command, const uint8_t* request, int32_t capacity) {
    FakeReply answer;
    auto& out = answer.bytes;
    out.assign(request, request + 12);
    std::string path = Text(request + 16, 32), name = Text(request + 48, 16);
    switch (command) {
      case kCmdListFiles: {
        // For a listing the path sits 4 bytes later, after the starting entry number at byte 12.
        path = Text(request + 20, 32);
        // Placeholder at byte 12, overwritten with the entry count once the loop ends.
        Put(out, 0);
        uint32_t n = 0, listed = 0;
        const uint32_t first = qv::GetBE32(request + 12);
        for (const auto& file : gFake->files) {
          // A path of "/" lists every file.
          if (path != "/" && file.path != path) continue;
          ++listed;
          // Each entry takes 60 bytes: 4 + 32 + 16 + 4 + 4. Example: three matching files and a
          // first value of 2 skip the first file and send the other two if they fit, so n is 2 and
          // bytes 5 to 7 say 3. Once an entry does not fit, no later one fits either, since the
          // reply stops growing.
          if (gFake->pagesListings && (listed < first || out.size() + 60 > size_t(capacity))) continue;
          Put(out, 2);
          PutText(out, file.path, 32);
          PutText(out, file.name, 16);
          Put(out, uint32_t(file.data.size()));
          Put(out, 0xDEADBEEF);
          ++n;
        }
        qv::PutBE32(out.data() + 12, n);
        if (gFake->pagesListings) {
          out[5] = uint8_t(listed >> 16);
          out[6] = uint8_t(listed >> 8);
          out[7] = uint8_t(listed);
        }
        break;
      }
      case kCmdReadFile: {
        FakeFile* file = gFake->Find(path, name);
        if (!file) return {-100040, {}};
        // Bytes 64, 68 and 72 of the request hold the kind, the offset in the file and the number
        // of bytes wanted.
        const uint32_t kind = qv::GetBE32(request + 64), offset = qv::GetBE32(request + 68),
                       wanted = qv::GetBE32(request + 72);
        Put(out, 0);
        Put(out, 0);
        Put(out, uint32_t(file->data.size()));
        // The head is 24 bytes, or 28 when the kind is 2.
        if (kind == 2) Put(out, 0);
        // As the camera answers: a sound clip's data starts 4 bytes later but the reply states
        // 24 + data bytes, and no more is sent than the reply buffer holds.
        const size_t room = size_t(kReadReplyCapacity) - out.size();
        // Traced: a kind 2 read of a 10-byte file from offset 0 gives 28 head bytes plus 10 data
        // bytes, 38 in all. It is stated as 34, that is 24 + 10.
        size_t take = offset < file->data.size() ? std::min<size_t>({wanted, room, file->data.size() - offset}) : 0;
        out.insert(out.end(), file->data.begin() + offset, file->data.begin() + offset + take);
        if (kind == 2) answer.statedLength = int32_t(out.size()) - 4;
        break;
      }
      case kCmdWriteFile: {
        FakeFile* file = gFake->Find(path, name);
        if (!file) {
          // A write to an unknown name creates the file.
          gFake->files.push_back({path, name, {}, {}, {}, {}, 0});
          file = &gFake->files.back();
        }
        const uint32_t offset = qv::GetBE32(request + 68), block = qv::GetBE32(request + 72),
                       total = qv::GetBE32(request + 76);
        // Each block resizes the file to the total its request states, then copies block bytes
        // from byte 80 of the request to offset.
        file->data.resize(total);
        std::memcpy(file->data.data() + offset, request + 80, block);
        break;
      }
      case kCmdGetFileProperties: {
        FakeFile* file = gFake->Find(path, name);
        if (!file) return {-100040, {}};
        if (file->propertyFailure) return {file->propertyFailure, {}};
        Put(out, 0);
        uint32_t n = 0;
        // Each item is 40 bytes: tag, type, value and 28 zero bytes. An absent value adds nothing
        // and is not counted.
        auto item = [&](uint32_t tag, std::optional<uint32_t> value) {
          if (!value) return;
          Put(out, tag);
          Put(out, kPropertyNumber);
          Put(out, *value);
          out.resize(out.size() + 28);
          ++n;
        };
        item(kTagDate, file->date);
        // A fixed item with another tag always sits between date and time, and n counts it too.
        item(FourCC("imwd"), 640);
        item(kTagTime, file->time);
        item(kTagUpdated, file->updated);
        qv::PutBE32(out.data() + 12, n);
        break;
      }
      case kCmdListFolders:
        // The count comes first, then for each folder a filler word and a 32-byte name.
        Put(out, uint32_t(gFake->folderNames.size()));
        for (const auto& folder : gFake->folderNames) {
          Put(out, 0x12345678);
          PutText(out, folder, 32);
        }
        break;
      default:
        break;
    }
    return answer;
  }

  std::string m_classId;
};

// Registers the fake under the three class identifiers for the length of a test.
class FakeCameraTest : public ::testing::Test {
 protected:
  // Each class id gets a factory that captures its own id by value, records the creation and makes
  // a FakeControl.
  void SetUp() override {
    gFake = &m_camera;
    for (const char* id : {kSerialControlClass, kPortControlClass, kUsbControlClass}) {
      std::string classId = id;
      RegisterControlClass(classId, [classId] {
        gFake->created.push_back(classId);
        return std::make_unique<FakeControl>(classId);
      });
    }
  }
  void TearDown() override {
    // The link is released first, so its control is destroyed before liveControls is checked.
    // Allocation failures are then switched off before the rest of TearDown.
    m_link.reset();
    FailAllocationAfter(0);
    for (const char* id : {kSerialControlClass, kPortControlClass, kUsbControlClass})
      UnregisterControlClass(id);
    EXPECT_EQ(m_camera.liveControls, 0);
    EXPECT_EQ(CLinkWnd::LiveWindowCount(), 0);
    gFake = nullptr;
  }

  // An open serial link whose opening calls are forgotten.
  CameraLink& OpenLink() {
    // Kept in m_link, so TearDown releases it even when a test stops early.
    m_link = std::make_unique<CameraLink>();
    m_link->SetLinkType(kLinkSerial);
    EXPECT_EQ(m_link->Open(true), 0);
    m_camera.calls.clear();
    return *m_link;
  }

  FakeCamera m_camera;
  std::unique_ptr<CameraLink> m_link;
};

}  // namespace fwltest
