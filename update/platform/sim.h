// The host's side of the simulated camera environment: what vcam and the tests use to power a
// camera on, feed it keys, watch its display, sounds and registers, and learn how a run ended.
//
// The installer's calls and the functions here act on the current camera: a process starts
// with one of its own, and may make more (SimulatedCamera) and select one at a time. PowerOn()
// builds every part of the current camera afresh, as a camera just switched on; Run() runs a
// camera program (the installer's entry) until the camera powers down or the host stops it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/platform/flash_chip.h"
#include "update/platform/veltra.h"

namespace vsim {

// What the camera is, as its parameters and microcontroller report it.
struct CameraConfig {
  std::string vendor = "Valdrin Orvik Company";
  std::string product = "ORVIK LUMAVISTA QV410";
  uint32_t serial = 1000;
  uint32_t firmware = 0x01000200;  // version word
  uint32_t ccsv = 0;
  uint32_t region = 1;             // as kept in EEPROM
  int battery = 160;               // level on the microcontroller's scale
  int batteryAtUpdate = -1;        // when 0 or more: the level from the second reading on (the
                                   // first is the start-up check, the next the one made when
                                   // "Update" is pressed)
  bool externalPower = false;
  bool cardInserted = true;
  bool lcdOn = true;
  std::filesystem::path cardDir;   // host folder that holds the card's files ("/B/")
  std::filesystem::path flashFile; // the flash's contents; empty: the model's current firmware
};

// A sound handed to the sound channel. id is the 'snd ' resource whose samples were played
// (0 when they match none).
struct PlayedSound {
  int16_t id;
  bool wait;
  uint64_t atMs;
};

// A write to a simulated processor register or cache control.
struct RegisterWrite {
  enum Kind { kRegister, kInstructionCache, kDataCache } kind;
  uint32_t address;
  uint32_t value;
};

// Thrown by PMPowerDown and by the host's stop; caught by Run(). The installer's code never
// sees or catches these: to it the call simply does not return, as on the camera.
struct PowerDownSignal {};
struct HostStopSignal {};
struct IdleLimitSignal {};
struct PowerCutSignal {};

enum class RunEnd {
  kPoweredDown,  // the program called PMPowerDown
  kStopped,      // the host stopped the camera (window closed, Stop())
  kTimeLimit,    // the camera stayed on past the idle limit after its input ended
  kPowerCut,     // the power was cut where SetPowerCut asked (PowerCutInfo says where)
};

struct RunResult {
  RunEnd end;
  uint64_t virtualMs;  // virtual time at the end of the run
};

// The camera's observable state.
struct CameraState {
  CameraConfig config;
  uint64_t nowMs = 0;           // virtual clock, from power-on
  bool lcdControllerOn = true;  // display lit
  bool poweredDown = false;
  uint32_t ledPattern = 0;
  int batteryReads = 0;         // MPUSendPower calls
  int batterySignals = 0;       // MPUSendBattery calls
  int lastBatterySignal = -1;
  std::vector<PlayedSound> sounds;
  std::vector<RegisterWrite> registerWrites;
  uint32_t pendingRegion = 0;   // set by PRAMSetKeyedParameter('rgnc'), kept on flush
  bool pendingRegionSet = false;
  bool eepromFlushed = false;
  int outstandingEvents = 0;    // event records not yet released
  int failNewPtr = 0;           // MMNewPtr fails this many times
  int failSetParameter = 0;     // PRAMSetKeyedParameter fails this many times (nothing set)
  int failEepromFlush = 0;      // pramFlushToEEPROM fails this many times (nothing kept)
};

// Everything one simulated camera holds (environment.h).
struct Environment;

// A simulated camera of its own, beside the process's first one. Its record lives as long as
// the object; while it is current, the installer's calls and this header's functions act on it.
class SimulatedCamera {
 public:
  SimulatedCamera();
  ~SimulatedCamera();  // when current, the process's own camera becomes current again
  SimulatedCamera(const SimulatedCamera&) = delete;
  SimulatedCamera& operator=(const SimulatedCamera&) = delete;

  Environment& environment() { return *environment_; }

 private:
  std::unique_ptr<Environment> environment_;
};

// Makes a camera the current one and returns the one that was. A camera keeps its whole state
// while another is current; only one runs at a time.
SimulatedCamera& SelectCamera(SimulatedCamera& camera);
SimulatedCamera& CurrentCamera();

// Power the current camera on: every part of the environment starts afresh. The host's frame
// listener stays attached.
void PowerOn(const CameraConfig& config);
CameraState& Camera();

// Runs a camera program until it powers down or the host stops it.
RunResult Run(const std::function<void()>& program);

// ---- Input -----------------------------------------------------------------------------------

// Key codes of the camera's buttons (veltra.h), as the host pushes them.
constexpr uint16_t kKeyOff = veltra::kKeyOff;
constexpr uint16_t kKeySoftRight = veltra::kKeySoftRight;
constexpr uint16_t kKeySoftMiddle = veltra::kKeySoftMiddle;
constexpr uint16_t kKeySoftLeft = veltra::kKeySoftLeft;
constexpr uint16_t kKeyDebug = veltra::kKeyDebug;

// Virtual time between two idle records when no input is waiting.
constexpr uint32_t kIdleStepMs = 100;

// Input is consumed in order. A wait delivers idle records for that long in virtual time.
void PushKey(uint16_t code, uint16_t state);
void PushSystemEvent(uint32_t code);
void PushWait(uint32_t ms);
// After the queued input has run out, the camera idles on for at most this long (virtual) and
// the run then ends with kTimeLimit. Default: 10 virtual minutes.
void SetIdleLimitMs(uint64_t ms);
// Interactive mode: when no input waits, the camera waits in real time for the host (a window)
// and its clock follows the real clock. Input may then be pushed from another thread.
void SetRealTime(bool on);
// Asks a running camera to stop; safe from another thread.
void Stop();

// ---- Output ----------------------------------------------------------------------------------

// Called with the display's pixels (kScreenBytes, Cb Y Cr spare) each time a frame is copied to
// the display while it is lit.
void SetFrameListener(std::function<void(const uint8_t* pixels)> listener);

// RGB conversion of a display picture (the inverse of the camera's colour transform), 3 bytes a
// pixel, and a PNG file of it.
std::vector<uint8_t> DisplayToRGB(const uint8_t* pixels);
bool WriteDisplayPNG(const uint8_t* pixels, const std::filesystem::path& file, int scale = 1);

// Bytes of the capture buffer not allocated.
uint32_t CaptureBufferFree();

// Host path of a camera path, or empty when the path is not on an inserted card or would leave
// the card's folder.
std::filesystem::path CardPath(const char* cameraPath);

// ---- Flash ---------------------------------------------------------------------------------
// The NOR flash chip behind BusRead16 / BusWrite16 (docs/flash-chip.md). At power-on it holds
// config.flashFile, or when that is empty MakeFlashImage of the configured product and
// firmware; faults and options are back to their defaults and the counters at zero.

// Faults for the operations that follow; false (and nothing changed) when an address or sector
// lies outside the chip or an address is odd.
bool SetFlashFaults(const FlashFaults& faults, std::string* error = nullptr);
void SetFlashOptions(const FlashOptions& options);
const FlashCounters& FlashStats();
FlashState FlashChipState();
// The array as the processor's memory shows it (kFlashBytes bytes).
uint8_t* FlashBytes();
// Why power-on could not load config.flashFile (the chip is then erased); empty when it could.
const std::string& FlashLoadError();

// Power cuts. The power goes at the first point one of the set conditions holds, and the run
// ends at once with kPowerCut: the flash (and its kept file) holds what the chip completed,
// with an operation under way left half done (FlashChip::CutPower). 0 turns a condition off.
struct PowerCut {
  uint32_t duringErase = 0;     // the Nth erase command (1 on; a chip erase counts once) is
                                // taken and the power goes before it ends
  uint64_t afterProgram = 0;    // the power goes the moment the Nth word program ends
  uint64_t atMs = 0;            // the power goes when the virtual clock reaches this (from 1);
                                // with FlashOptions::advanceClock a cut time that falls within
                                // an operation's time cuts that operation short
  uint32_t atCardChange = 0;    // the Nth change of the card (a file opened for writing, a
                                // write to it, a file removed; from 1) is asked and the power
                                // goes as it starts: a removal or an opening does not happen, a
                                // write leaves the first half of its bytes on the card
};
void SetPowerCut(const PowerCut& cut);

// The flash operations the chip took since power-on, and where a cut fell.
struct FlashActivity {
  uint32_t erases = 0;          // erase commands taken
  uint64_t programs = 0;        // program commands taken
  uint64_t firstMs = 0;         // virtual time the first was taken
  uint64_t lastMs = 0;          // virtual time the last was taken
  uint32_t cardChanges = 0;     // changes of the card asked (PowerCut::atCardChange counts them)
  // Once the power was cut:
  bool cut = false;
  FlashState interrupted = FlashState::ReadArray;  // Erasing, Programming, or none
  int sector = -1;              // the interrupted erase's sector (-1: the whole chip)
  uint32_t address = 0;         // the interrupted or last program's word (bus address)
  std::string cardChange;       // the card change the power cut off, as "remove PATH", "open
                                // PATH", "write PATH"; empty when the cut fell elsewhere
};
const FlashActivity& FlashActivityRecord();

// flash.bin: exactly kFlashBytes bytes, in the processor's memory order. LoadFlash replaces the
// array and leaves it unchanged on failure; writing goes through a temporary file of its own
// (qv::ReplaceFile), so a failed write leaves the old file as it was. Both refuse a file that is
// a symbolic link.
bool LoadFlash(const std::filesystem::path& file, std::string* error);
bool SaveFlash(const std::filesystem::path& file, std::string* error);
bool WriteFlashFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                    std::string* error);
// Makes the flash non-volatile, as on the camera: from now on file (made from the chip's
// contents when missing; a link is refused) holds what the chip holds, and every completed
// erase and program is in it before the camera goes on, so a process killed at any moment
// leaves it as a power cut leaves the chip. ReleaseFlashFile flushes it to the disk and lets it
// go; power-on lets it go without the flush.
bool KeepFlashIn(const std::filesystem::path& file, std::string* error);
bool ReleaseFlashFile(std::string* error);
// The flash of a camera as it left the factory: a firmware image with the header text
// "<MODEL> firmware <version>" at 0xFFE00000, a resource image ("<MODEL> resources <version>")
// at 0xFFF00000, the model's boot block ("<MODEL> boot block", the same whatever the version)
// filling the boot sectors, the rest erased. model is "qv410" or "qv460" (any case).
std::vector<uint8_t> MakeFlashImage(std::string_view model, uint32_t firmware);
// The two images' sizes in it, and where the boot block lies.
constexpr uint32_t kFactoryFirmwareBytes = 0xC0000, kFactoryResourceBytes = 0x60000;
constexpr uint32_t kBootBlockAddress = qv::kBootSectorsAddress;
constexpr uint32_t kBootBlockBytes = qv::kFlashBytes - (qv::kBootSectorsAddress - qv::kFlashBase);

}  // namespace vsim
