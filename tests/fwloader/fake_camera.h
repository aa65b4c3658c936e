// A fake camera object for the update and the session: the world it answers from (the model,
// the firmware, failures at each step) and what was done to it (objects made and deleted,
// openings, calls, the files written).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fwloader/camera/camera.h"
#include "fwloader/protocol/transfer.h"

namespace fwltest {

namespace cam = fwl::cam;
using fwl::kProgressDone;
using fwl::kProgressFailed;
using fwl::kProgressRunning;
using fwl::kProgressStart;

// What the fake camera does and what was done to it.
struct FakeWorld {
  int32_t model = cam::kModelQV410;
  uint32_t firmware = 0x00010004;  // version characters "0104": camera version "104"
  std::string name = "MY CAMERA";
  int openFailures = 0;            // generic openings that fail before one succeeds
  bool noMemoryGeneric = false, noMemoryModel = false;
  bool modelOpenFails = false, firstCloseFails = false, lastCloseFails = false;
  int noCardReads = 0;             // status reads without a card before it is in
  bool statusFails = false, infoFails = false;
  int failWrite = 0;               // file number whose write fails halfway
  // Where a search finds the camera: the serial port, and the rate it answers at.
  int32_t foundPort = 4, foundSpeed = 115200;

  int created = 0, deleted = 0, open = 0, writes = 0;
  std::vector<std::string> calls;
  std::map<std::string, std::string> card;
};

class FakeCameraObject : public cam::CCamera {
 public:
  FakeCameraObject(FakeWorld& world, bool generic) : m_world(world), m_generic(generic) {
    cam::CopyText(name, sizeof name, world.name.c_str());
  }
  ~FakeCameraObject() override { ++m_world.deleted; }

  void MapError() override {
    publicResult = cam::PublicCodeFor(pendingError);
    if (pendingError != 0) lastErrorDetail = pendingError;
    pendingError = 0;
  }

  void Connect() override {
    m_world.calls.push_back("connect kind " + std::to_string(linkKind) + " port " + std::to_string(port) +
                            " speed " + std::to_string(linkSpeed));
    if (m_generic ? m_world.openFailures > 0 && m_world.openFailures-- : m_world.modelOpenFails) {
      pendingError = cam::kErrLinkUnknown;
      return;
    }
    // A search (the device search, or a serial search on port 0) ends on the serial port where
    // the camera answered, at the rate it answered at; the opening writes both back.
    if (linkKind == 0 || (linkKind == 1 && port == 0)) {
      linkKind = 1;
      port = m_world.foundPort;
      linkSpeed = m_world.foundSpeed;
    }
    modelCode = m_world.model;
    ++m_world.open;
  }
  // A failed closing still lets the link go; only its report fails.
  void Disconnect() override {
    --m_world.open;
    if (m_generic ? m_world.firstCloseFails : m_world.lastCloseFails) pendingError = cam::kErrLinkUnknown;
  }
  void ReadStatus(int32_t* cardPresent) override {
    if (m_world.noCardReads > 0) {
      --m_world.noCardReads;
      *cardPresent = 0;
      return;
    }
    if (m_world.statusFails) pendingError = cam::kErrStatusUnreadable;
    status.firmwareVersion = m_world.firmware;
  }
  void ReadCameraInfo() override {
    if (m_world.infoFails) pendingError = cam::kErrLinkUnknown;
  }
  void PrepareSystemFolder() override { m_world.calls.push_back("prepare"); }
  void DeleteFile() override { m_world.calls.push_back(std::string("delete ") + filePath); }
  void SendValue(int32_t) override { m_world.calls.push_back("signal"); }
  void WriteFile(const void* data, int32_t length) override {
    const int32_t fileNumber = ++m_world.writes;
    m_world.calls.push_back(std::string("write ") + filePath);
    progressCallback(kProgressStart, 0, progressContext);
    if (fileNumber == m_world.failWrite) {
      progressCallback(kProgressRunning, 50, progressContext);
      progressCallback(kProgressFailed, 50, progressContext);
      pendingError = cam::kErrLinkUnknown;
      return;
    }
    progressCallback(kProgressRunning, 100, progressContext);
    progressCallback(kProgressDone, 100, progressContext);
    m_world.card[filePath] = std::string(static_cast<const char*>(data), size_t(length));
  }

 private:
  FakeWorld& m_world;
  bool m_generic;
};

}  // namespace fwltest
