// The camera's start-up calls, clock, power and microcontroller, parameters, kernel and
// processor registers, simulated against the state of the current camera.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "update/platform/environment.h"

namespace veltra {

// Set to 1 by UpdateMcon together with the current camera's kernel.mconStat; nothing here sets it
// back to 0.
volatile uint16_t smMconStat = 0;

}  // namespace veltra

namespace vsim {
namespace {

// The clock reads seconds since 2000-01-01 plus the time since power-on.
constexpr uint32_t kClockBase = 946684800;
// The microcontroller answers this long after MPUInit.
constexpr uint64_t kMconReadyMs = 50;

constexpr uint32_t kImmrBase = 0xFF000000;

// The microcontroller counts as ready once MPUInit has run and kMconReadyMs of virtual time have
// passed. For example, MPUInit at nowMs 1000 gives a ready status from nowMs 1050. taskDelay calls
// this after moving the clock, so the status changes as the installer delays. Once set, it stays
// set.
void UpdateMcon() {
  Environment& env = detail::Env();
  if (env.kernel.mpuStarted && env.state.nowMs >= env.kernel.mpuStartMs + kMconReadyMs) {
    env.kernel.mconStat = 1;
    veltra::smMconStat = 1;
  }
}

// The whole record is zeroed first, and at most one byte less than the text field is copied, so
// the text always stays terminated. The length counts the bytes copied, so a longer name comes
// back cut.
void CopyText(veltra::PARMValue* out, uint32_t tag, const std::string& text) {
  std::memset(out, 0, sizeof *out);
  out->tag = tag;
  size_t n = std::min(text.size(), sizeof out->value.text - 1);
  std::memcpy(out->value.text, text.data(), n);
  out->length = uint32_t(n);
}

// A number always reports a length of 4 bytes, whatever its value.
void SetNumber(veltra::PARMValue* out, uint32_t tag, uint32_t number) {
  std::memset(out, 0, sizeof *out);
  out->tag = tag;
  out->value.number = number;
  out->length = 4;
}

// A null tag or one of any length other than four gives 0. The copy takes five bytes so that the
// terminator comes along for qv::FourCC.
uint32_t TagOf(const char* tag) {
  if (!tag || std::strlen(tag) != 4) return 0;
  char text[5];
  std::memcpy(text, tag, sizeof text);
  return qv::FourCC(text);
}

}  // namespace

}  // namespace vsim

namespace veltra {

using vsim::Camera;

void CMInit() {}
// The start time is recorded here so that UpdateMcon can measure the microcontroller's delay from
// it.
void MPUInit() {
  vsim::Kernel& kernel = vsim::detail::Env().kernel;
  kernel.mpuStarted = true;
  kernel.mpuStartMs = Camera().nowMs;
}
void WMInit(int16_t) {}
void AMGetSelfAppID(uint8_t* id) {
  if (id) *id = 7;
}

// ---- Clock and power -------------------------------------------------------------------------

uint32_t CKReadRealTimeClock() { return vsim::kClockBase + uint32_t(Camera().nowMs / 1000); }

int PMExtPowerSupplied() { return Camera().config.externalPower ? 1 : 0; }

// The call throws instead of returning, so nothing after it in the installer runs.
void PMPowerDown(int) {
  // The display is left as it was, so that the host can tell how the camera went off.
  Camera().poweredDown = true;
  throw vsim::PowerDownSignal{};
}

// The first reading gives config.battery. Every later reading gives batteryAtUpdate when that is
// zero or more, so the level can change between the first check and the later ones. A negative
// batteryAtUpdate keeps every reading at battery.
int MPUSendPower(int) {
  const vsim::CameraConfig& c = Camera().config;
  const bool later = ++Camera().batteryReads > 1 && c.batteryAtUpdate >= 0;
  return later ? c.batteryAtUpdate : c.battery;
}

void MPUSendBattery(int what) {
  ++Camera().batterySignals;
  Camera().lastBatterySignal = what;
}

void MPUSetLED(int pattern) { Camera().ledPattern = uint32_t(pattern); }

// ---- Parameters ------------------------------------------------------------------------------

int PARMGetProductInfo(const char* tag, PARMValue* out) {
  // The five product tags are answered from the camera's configuration. A null out, or an unknown
  // or malformed tag, returns -1 and leaves out untouched.
  if (!out) return -1;
  const vsim::CameraConfig& c = Camera().config;
  uint32_t t = vsim::TagOf(tag);
  switch (t) {
    case FourCC("vdid"): vsim::CopyText(out, t, c.vendor); return 0;
    case FourCC("ptid"): vsim::CopyText(out, t, c.product); return 0;
    case FourCC("sern"): vsim::SetNumber(out, t, c.serial); return 0;
    case FourCC("fwrv"): vsim::SetNumber(out, t, c.firmware); return 0;
    case FourCC("ccsv"): vsim::SetNumber(out, t, c.ccsv); return 0;
    default: return -1;
  }
}

int PARMGetCurrentSetting(const char* tag, PARMValue* out) {
  if (!out) return -1;
  uint32_t t = vsim::TagOf(tag);
  // The region code is the only current setting this answers.
  if (t != FourCC("rgnc")) return -1;
  // The current setting is what parameter memory holds: a value set since power-on, else the
  // one kept in EEPROM.
  const vsim::CameraState& s = Camera();
  vsim::SetNumber(out, t, s.pendingRegionSet ? s.pendingRegion : s.config.region);
  return 0;
}

int PRAMSetKeyedParameter(uint32_t key, const uint32_t* number) {
  if (!number || key != FourCC("rgnc")) return -1;
  // Each call fails and counts down while failSetParameter is positive. For example, 2 makes the
  // first two calls fail and the third succeed. A value that is set stays pending until
  // pramFlushToEEPROM.
  if (Camera().failSetParameter > 0) {
    --Camera().failSetParameter;
    return -1;
  }
  Camera().pendingRegion = *number;
  Camera().pendingRegionSet = true;
  return 0;
}

int pramFlushToEEPROM() {
  vsim::CameraState& s = Camera();
  // Failures are counted down the same way as in PRAMSetKeyedParameter. With no region pending,
  // the flush succeeds without changing anything or setting eepromFlushed.
  if (s.failEepromFlush > 0) {
    --s.failEepromFlush;
    return -1;
  }
  if (s.pendingRegionSet) {
    s.config.region = s.pendingRegion;
    s.eepromFlushed = true;
  }
  return 0;
}

// ---- Kernel ----------------------------------------------------------------------------------

SEM_ID semBCreate(int, int initialState) {
  auto& sems = vsim::detail::Env().kernel.semaphores;
  // Each semaphore is its own heap int, and that int's address is the SEM_ID. Handles therefore
  // stay valid as the vector grows, and they last as long as the camera's record.
  sems.push_back(std::make_unique<int>(initialState ? 1 : 0));
  return reinterpret_cast<SEM_ID>(sems.back().get());
}

// A linear search over this camera's semaphores; a handle that semBCreate did not create gives
// null.
static int* SemaphoreCount(SEM_ID sem) {
  for (auto& s : vsim::detail::Env().kernel.semaphores) {
    if (reinterpret_cast<SEM_ID>(s.get()) == sem) return s.get();
  }
  return nullptr;
}

int semTake(SEM_ID sem, int) {
  int* count = SemaphoreCount(sem);
  // A full semaphore is emptied. An empty or unknown one fails at once, and the second argument is
  // not looked at, so a take never blocks.
  if (!count || *count == 0) return -1;
  *count = 0;
  return 0;
}

int semGive(SEM_ID sem) {
  int* count = SemaphoreCount(sem);
  if (!count) return -1;
  *count = 1;
  return 0;
}

int taskDelay(int ticks) {
  // Ticks become ticks * 1000 / kTicksPerSecond milliseconds, rounded down, with the
  // multiplication done first. Zero or negative ticks move no time but still let the
  // microcontroller status update.
  if (ticks > 0) vsim::detail::AdvanceMs(uint64_t(ticks) * 1000 / kTicksPerSecond);
  vsim::UpdateMcon();
  return 0;
}

int nanosleep(const timespec* request, timespec* remaining) {
  if (!request || request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec >= 1000000000) {
    errno = EINVAL;
    return -1;
  }
  // Nanoseconds are cut to whole milliseconds, so 1500000 ns moves the clock by 1 ms. The sleep is
  // never interrupted, so any time remaining is reported as zero.
  vsim::detail::AdvanceMs(uint64_t(request->tv_sec) * 1000 + uint64_t(request->tv_nsec) / 1000000);
  if (remaining) *remaining = timespec{0, 0};
  return 0;
}

// ---- Processor -------------------------------------------------------------------------------

uint32_t vxImmrGet() { return vsim::kImmrBase; }

static uint32_t* Register(uint32_t address) {
  // The block holds 256 words at kImmrBase. For example, 0xFF000010 is offset 0x10 and gives
  // registers[4]. An unaligned address, one below the base, or an offset of 0x400 or more gives
  // null.
  if (address < vsim::kImmrBase || (address & 3) != 0) return nullptr;
  uint32_t offset = address - vsim::kImmrBase;
  uint32_t (&registers)[0x400 / 4] = vsim::detail::Env().kernel.registers;
  if (offset >= sizeof registers) return nullptr;
  return &registers[offset / 4];
}

uint32_t RegRead32(uint32_t address) {
  uint32_t* r = Register(address);
  // An address outside the block reads as all ones.
  return r ? *r : 0xFFFFFFFFu;
}

void RegWrite32(uint32_t address, uint32_t value) {
  // Every write is recorded, even one whose address maps to no register; only a mapped one changes
  // a value.
  Camera().registerWrites.push_back({vsim::RegisterWrite::kRegister, address, value});
  if (uint32_t* r = Register(address)) *r = value;
}

// Cache control writes are only recorded; the bus picks up the cache state from this record.
void WriteIC_CST(uint32_t value) {
  Camera().registerWrites.push_back({vsim::RegisterWrite::kInstructionCache, 0, value});
}

void WriteDC_CST(uint32_t value) {
  Camera().registerWrites.push_back({vsim::RegisterWrite::kDataCache, 0, value});
}

}  // namespace veltra
