// The simulated camera environment: files confined to the card, memory budget, events and the
// virtual clock, parameters and EEPROM.
#include <cerrno>
#include <cstring>
#include <string>

#include "camera_fixture.h"

// The tests live in the camera's namespace, so that file calls mean the camera's.
namespace veltra {

using EnvironmentTest = CameraTest;

// Each path is tried through FSOpen and through fopen in append mode. Only /B/ followed by a plain
// relative path stays on the card. The cases reject a parent step (..), a "." step, the drive A, a
// path without a leading slash, and symlinks leading outside the card. A doubled slash is
// accepted.
TEST_F(EnvironmentTest, CardPathsNeverLeaveTheCardFolder) {
  std::ofstream(root_ / "secret.txt") << "outside";
  std::filesystem::create_directory_symlink(root_, Card("link"));
  std::filesystem::create_symlink(root_ / "secret.txt", Card("SYSTEM/alias.txt"));
  WriteCardFile("SYSTEM/INSIDE.TXT", "inside");

  struct Case {
    const char* path;
    bool reachable;
  } cases[] = {
      {"/B/SYSTEM/INSIDE.TXT", true},
      {"/B//SYSTEM/INSIDE.TXT", true},
      {"/B/../secret.txt", false},
      {"/B/SYSTEM/../../secret.txt", false},
      {"/B/link/secret.txt", false},
      {"/B/SYSTEM/alias.txt", false},
      {"/A/SYSTEM/INSIDE.TXT", false},
      {"B/SYSTEM/INSIDE.TXT", false},
      {"/B/SYSTEM/./INSIDE.TXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // errno is cleared first, so a refusal must set it itself to pass.
    errno = 0;
    int fd = FSOpen(c.path, 0, 0);
    EXPECT_EQ(fd >= 0, c.reachable);
    if (fd >= 0) {
      // The buffer starts zeroed, so after a six-byte read it still ends with a terminator for
      // EXPECT_STREQ.
      char buffer[16] = {};
      EXPECT_EQ(read(fd, buffer, sizeof buffer), 6);
      EXPECT_STREQ(buffer, "inside");
      FSClose(fd);
    } else {
      EXPECT_NE(errno, 0);
    }
    FILE* f = fopen(c.path, "a");
    EXPECT_EQ(f != nullptr, c.reachable);
    if (f) fclose(f);
  }
  // Writing through a path that leaves the card creates nothing outside it.
  EXPECT_EQ(fopen("/B/../escaped.txt", "w"), nullptr);
  // The "w" open through a parent step returned null and created nothing beside the card. remove
  // through such a path fails and leaves the target outside the card in place.
  EXPECT_FALSE(std::filesystem::exists(root_ / "escaped.txt"));
  EXPECT_EQ(remove("/B/../secret.txt"), -1);
  EXPECT_TRUE(std::filesystem::exists(root_ / "secret.txt"));
}

// Descriptors 0, 1 and 2 are refused just like the unused 99. On a 10-byte file, seeking to 8
// leaves only 2 bytes for a 4-byte read, and the next read returns 0. A second close of the same
// descriptor fails.
TEST_F(EnvironmentTest, DescriptorsAreTheCamerasOwn) {
  char buffer[4];
  // Host descriptors (standard input, output) are not camera descriptors.
  for (int fd : {0, 1, 2, 99}) {
    EXPECT_EQ(read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(lseek(fd, 0, kSeekSet), -1);
  }
  WriteCardFile("SYSTEM/A.BIN", "0123456789");
  int fd = FSOpen("/B/SYSTEM/A.BIN", 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lseek(fd, 0, kSeekEnd), 10);
  EXPECT_EQ(lseek(fd, 8, kSeekSet), 8);
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 2);
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 0);
  EXPECT_EQ(FSClose(fd), 0);
  EXPECT_EQ(FSClose(fd), -1);
  EXPECT_EQ(FSOpen("/B/SYSTEM", 0, 0), -1);  // a folder is not a file
}

// Names come back sorted, whatever order the files were created in.
TEST_F(EnvironmentTest, DirectoryListsNamesInOrder) {
  for (const char* name : {"RS410105.BIN", "QV410B.BIN", "QV410A.BIN"}) WriteCardFile(std::string("SYSTEM/") + name, "x");
  DIR* dir = opendir("/B/SYSTEM/");
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) names.push_back(e->d_name);
  EXPECT_EQ(closedir(dir), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"QV410A.BIN", "QV410B.BIN", "RS410105.BIN"}));
  EXPECT_EQ(opendir("/B/NOWHERE/"), nullptr);
}

// The file exists on the host but cannot be seen while the configuration says no card is inserted.
// PowerOn has to run again to apply the changed config_.
TEST_F(EnvironmentTest, NoCardMeansNoFiles) {
  config_.cardInserted = false;
  PowerOn();
  WriteCardFile("SYSTEM/A.BIN", "x");
  EXPECT_EQ(FSDiskDriveAvailable(2), 0);
  EXPECT_LT(FSOpen("/B/SYSTEM/A.BIN", 0, 0), 0);
  EXPECT_EQ(opendir("/B/SYSTEM/"), nullptr);
}

// Worked budget: 0x100000 + 0xC0000 = 0x1C0000 out of 0x200000 leaves 0x40000. A request for
// 0x40001 fails, one for exactly 0x40000 uses up the rest, and the free space then reads 0.
TEST_F(EnvironmentTest, CaptureBufferKeepsItsBudget) {
  ASSERT_EQ(MMCaptureBufferInit(0x200000), 0);
  void* a = MMCaptureBufferMalloc(0x100000);
  void* b = MMCaptureBufferMalloc(0xC0000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(MMCaptureBufferMalloc(0x40001), nullptr);  // beyond what is left
  void* c = MMCaptureBufferMalloc(0x40000);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(vsim::CaptureBufferFree(), 0u);
  MMCaptureBufferFree(a);
  void* d = MMCaptureBufferMalloc(0x100000);  // the freed space is used again
  EXPECT_EQ(d, a);
  // Blocks never overlap.
  std::memset(d, 0x11, 0x100000);
  std::memset(b, 0x22, 0xC0000);
  EXPECT_EQ(static_cast<uint8_t*>(d)[0xFFFFF], 0x11);
}

TEST_F(EnvironmentTest, ParametersAndEEPROM) {
  config_.serial = 4242;
  config_.region = 3;
  PowerOn();
  PARMValue v{};
  ASSERT_EQ(PARMGetProductInfo("vdid", &v), 0);
  EXPECT_STREQ(v.value.text, "Valdrin Orvik Company");
  ASSERT_EQ(PARMGetProductInfo("sern", &v), 0);
  EXPECT_EQ(v.value.number, 4242u);
  EXPECT_NE(PARMGetProductInfo("xxxx", &v), 0);

  uint32_t region = 8;
  ASSERT_EQ(PRAMSetKeyedParameter(FourCC("rgnc"), &region), 0);
  ASSERT_EQ(PARMGetCurrentSetting("rgnc", &v), 0);
  EXPECT_EQ(v.value.number, 8u);
  EXPECT_FALSE(vsim::Camera().eepromFlushed);  // not kept until flushed
  ASSERT_EQ(pramFlushToEEPROM(), 0);
  EXPECT_TRUE(vsim::Camera().eepromFlushed);
  EXPECT_EQ(vsim::Camera().config.region, 8u);
}

// One key, a wait of 1000 and one system event are queued. Of the twelve records read, the first
// is the key (code 14, message 0) and the last is the system event, which leaves ten in between.
// The wait moves the real-time clock by 1. Each record must be released, or outstandingEvents
// would stay above 0.
TEST_F(EnvironmentTest, IdleRecordsAdvanceTheClockAndKeysComeInOrder) {
  vsim::PushKey(vsim::kKeySoftLeft, 0);
  vsim::PushWait(1000);
  vsim::PushSystemEvent(kKeyDebug);
  const uint32_t start = CKReadRealTimeClock();
  std::vector<int16_t> kinds;
  for (int i = 0; i < 12; ++i) {
    EventRecord* r = nullptr;
    ASSERT_EQ(EMGetEvent(1, &r), 0);
    kinds.push_back(r->what);
    if (i == 0) {
      EXPECT_EQ(r->key, 14u);
      EXPECT_EQ(r->message, 0u);
    }
    if (i == 11) {
      EXPECT_EQ(r->message, uint32_t(kKeyDebug));
    }
    EMReleaseEventRecord(r);
  }
  EXPECT_EQ(kinds.front(), kEventKey);
  EXPECT_EQ(kinds.back(), kEventSystem);
  EXPECT_EQ(CKReadRealTimeClock() - start, 1u);
  EXPECT_EQ(vsim::Camera().outstandingEvents, 0);
}

// Sleeping advances the camera's virtual clock instead of real time: 1.5 s from nanosleep adds
// 1500 ms, and one second of ticks from taskDelay adds another 1000.
TEST_F(EnvironmentTest, ClockCallsAdvanceVirtualTime) {
  const uint64_t t0 = vsim::Camera().nowMs;
  timespec ts{1, 500000000};
  EXPECT_EQ(nanosleep(&ts, nullptr), 0);
  EXPECT_EQ(vsim::Camera().nowMs - t0, 1500u);
  taskDelay(kTicksPerSecond);
  EXPECT_EQ(vsim::Camera().nowMs - t0, 2500u);
}

// The first camera's open descriptor, microcontroller status, queued key and clock must survive
// while a second camera is current. They must also be invisible from the second camera and come
// back intact when the first is selected again.
TEST_F(EnvironmentTest, CamerasKeepTheirOwnStateWhileAnotherIsCurrent) {
  WriteCardFile("SYSTEM/A.BIN", "0123456789");
  const int fd = FSOpen("/B/SYSTEM/A.BIN", 0, 0);
  ASSERT_GE(fd, 0);
  char buffer[2];
  ASSERT_EQ(read(fd, buffer, 2), 2);
  MPUInit();
  while (smMconStat == 0) taskDelay(1);
  vsim::PushKey(vsim::kKeySoftLeft, 0);
  const uint64_t firstClock = vsim::Camera().nowMs;

  vsim::SimulatedCamera second;
  // SelectCamera makes second current and returns the camera that was current before, which the
  // test later uses to switch back.
  vsim::SimulatedCamera& first = vsim::SelectCamera(second);
  vsim::CameraConfig other;
  other.region = 8;
  other.cardInserted = false;
  vsim::PowerOn(other);
  EXPECT_EQ(smMconStat, 0);                        // its microcontroller has not answered yet
  EXPECT_EQ(read(fd, buffer, 2), -1);              // the first camera's descriptor
  EXPECT_LT(FSOpen("/B/SYSTEM/A.BIN", 0, 0), 0);   // no card in this one
  EXPECT_EQ(vsim::Camera().config.region, 8u);
  EventRecord* record = nullptr;
  ASSERT_EQ(EMGetEvent(1, &record), 0);
  EXPECT_EQ(record->what, kEventIdle);             // the key was pushed to the first camera
  EMReleaseEventRecord(record);
  // This delay runs on the second camera's clock. The next checks show that the first camera's
  // nowMs has not moved.
  taskDelay(kTicksPerSecond);

  // Switching back returns the second camera as the one replaced.
  EXPECT_EQ(&vsim::SelectCamera(first), &second);
  EXPECT_EQ(smMconStat, 1);
  EXPECT_EQ(vsim::Camera().nowMs, firstClock);
  EXPECT_EQ(vsim::Camera().config.region, config_.region);
  // Reading resumes at offset 2, where the first camera's earlier two-byte read stopped, so the
  // next bytes are "23".
  ASSERT_EQ(read(fd, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "23");
  ASSERT_EQ(EMGetEvent(1, &record), 0);
  EXPECT_EQ(record->what, kEventKey);
  EMReleaseEventRecord(record);
  EXPECT_EQ(FSClose(fd), 0);

  // A camera that goes away while current hands over to the process's own.
  {
    // third is destroyed at the end of this block while it is still current. The check below
    // expects first to be current afterwards.
    vsim::SimulatedCamera third;
    vsim::SelectCamera(third);
  }
  EXPECT_EQ(&vsim::CurrentCamera(), &first);
}

}  // namespace veltra
