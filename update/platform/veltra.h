// The Veltra camera operating environment, as the installer sees it.
//
// Everything the installer calls on the camera is declared here, under the environment's own
// names. On this machine the calls are served by an in-process simulation of one camera
// (see sim.h); on the camera they would be the environment's own. The installer's code lives
// in this same namespace, so that `read`, `fopen` or `remove` in the installer mean the
// camera's calls, never the host's.
//
// Pixel memory of a port: 288 x 216 pixels, 4 bytes each, rows top to bottom without padding
// (row bytes 1152). Byte 0 of a pixel is Cb, byte 1 is Y, byte 2 is Cr, byte 3 is spare (0).
//
// Coverage: a rectangle (top, left, bottom, right) covers the pixels with left <= x < right and
// top <= y < bottom; an empty rectangle (right <= left or bottom <= top) covers nothing.
// A line covers both of its end points and every pixel between them (one pixel wide with the
// 1 x 1 pen). Everything is clipped to the port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/flash_map.h"
#include "common/fourcc.h"

namespace veltra {

// ---- Basic types ---------------------------------------------------------------------------

using OSErr = int16_t;

struct GMRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(GMRect) == 8);

struct GMPoint {
  int16_t v;
  int16_t h;
};

// Three 16-bit components. The drawing toolkit keeps R, G, B in them; the environment's colour
// calls take Cb, Y, Cr in that order.
struct GXColor {
  uint16_t c[3];
};
static_assert(sizeof(GXColor) == 6);

constexpr int16_t kScreenWidth = 288;
constexpr int16_t kScreenHeight = 216;
constexpr uint32_t kPixelBytes = 4;
constexpr uint32_t kScreenBytes = uint32_t(kScreenWidth) * kScreenHeight * kPixelBytes;  // 248832

// ---- Start ---------------------------------------------------------------------------------

void CMInit();
void MPUInit();
void WMInit(int16_t mode);
void GMInitGraf(int16_t mode);
void GMInitFonts();
void AMGetSelfAppID(uint8_t* id);

// Non-zero once the microcontroller has answered after MPUInit.
extern volatile uint16_t smMconStat;

// ---- Graphics ------------------------------------------------------------------------------

// The block a port's pixel handle refers to; its first word is the pixel address.
struct GMPixMap {
  void* baseAddr;
  int16_t rowBytes;
  int16_t pixelSize;
  GMRect bounds;
};

struct GMGWorld;
using GWorldPtr = GMGWorld*;

// A port: its second word is the handle of its pixel block. The rest is the port's drawing
// state, kept by the environment.
struct GMGWorld {
  uint32_t portTag;
  GMPixMap** pixMap;
};

// Pixel address of a port (first word of the block its handle refers to).
inline uint8_t* GMPortPixels(GWorldPtr port) {
  return static_cast<uint8_t*>((*port->pixMap)->baseAddr);
}

OSErr GMNewGWorld(GWorldPtr* port, int16_t depth, const GMRect* bounds, int32_t a, int32_t b,
                  int32_t c);
void GMSetPort(GWorldPtr port);
GWorldPtr GMGetPort();

void GMSetRect(GMRect* r, int16_t left, int16_t top, int16_t right, int16_t bottom);
void GMOffsetRect(GMRect* r, int16_t dh, int16_t dv);
void GMInsetRect(GMRect* r, int16_t dh, int16_t dv);
void GMEraseRect(const GMRect* r);  // back colour
void GMPaintRect(const GMRect* r);  // fore colour
void GMFrameRect(const GMRect* r);  // fore colour, pen-sized outline inside r

void GMRGBForeColor(const GXColor* cbYCr);
void GMRGBBackColor(const GXColor* cbYCr);
void GMPenSize(int16_t width, int16_t height);
void GMMoveTo(int16_t x, int16_t y);
void GMLineTo(int16_t x, int16_t y);

// Fonts: 2 is the Latin face; 30 is the Japanese glyph-index face (each byte of a text is a
// glyph index, 1 to 255). Size is the em height in pixels.
constexpr int16_t kFontLatin = 2;
constexpr int16_t kFontJapanese = 30;
void GMTextFont(int16_t font, int16_t size);
// 0: glyph boxes are first erased in the back colour; 1: only the glyphs are drawn.
void GMTextMode(int16_t mode);
// Draws length bytes of text from first at the pen (y is the baseline); the pen advances.
void GMDrawText(const char* text, int16_t first, int16_t length);
int16_t GMTextWidth(const char* text, int16_t first, int16_t length);

// A colour icon; bounds at byte 6 (origin 0, 0). Pixels are width x height entries of
// Cb, Y, Cr, alpha (alpha 0 is transparent).
struct GMCIcon {
  uint32_t iconTag;
  int16_t reserved;
  GMRect bounds;
  uint16_t pad;
  const uint8_t* pixels;
};
static_assert(offsetof(GMCIcon, bounds) == 6);
GMCIcon* GMGetCIcon(int16_t id);
void GMPlotCIcon(const GMRect* r, const GMCIcon* icon);

void GMCopyBuffer(const void* from, void* to, uint32_t bytes);

// ---- Display -------------------------------------------------------------------------------

void LMSetupBuffers(void* shownPixels, void* drawnPixels);
int LMLCDOn();
void LMEnableLCDController(int a, int b);
void LMDisableLCDController();

// ---- Events --------------------------------------------------------------------------------

constexpr int16_t kEventIdle = 0;
constexpr int16_t kEventKey = 2;
constexpr int16_t kEventSystem = 4;

// Key codes of the camera's buttons, as key events carry them. The three soft keys sit under the
// labels of the display's bottom bar; the installer hands the other buttons' codes to its panels,
// which leave them alone.
constexpr int16_t kKeyOff = 11;
constexpr int16_t kKeySoftRight = 12;
constexpr int16_t kKeySoftMiddle = 13;
constexpr int16_t kKeySoftLeft = 14;
constexpr int16_t kKeyOther16 = 16;
constexpr int16_t kKeyOther25 = 25;
constexpr int16_t kKeyOther28 = 28;
constexpr int16_t kKeyOther29 = 29;
constexpr int16_t kKeyOther30 = 30;
constexpr int16_t kKeyOther31 = 31;
constexpr int16_t kKeyDebug = 106;

struct EventRecord {
  int16_t what;        // 0: kind
  int16_t reserved;    // 2
  uint32_t when;       // 4: clock seconds at delivery
  uint32_t message;    // 8: key state (kind 2) or system code (kind 4)
  uint32_t key;        // 12: key code (kind 2)
};
static_assert(sizeof(EventRecord) == 16);
static_assert(offsetof(EventRecord, message) == 8);
static_assert(offsetof(EventRecord, key) == 12);

int EMOpen(uint8_t appId, int flags);
// 0 with a record that must be handed back with EMReleaseEventRecord.
int EMGetEvent(uint8_t appId, EventRecord** record);
void EMReleaseEventRecord(EventRecord* record);

// ---- Clock and power -----------------------------------------------------------------------

uint32_t CKReadRealTimeClock();
int PMExtPowerSupplied();
void PMPowerDown(int mode);  // never returns
int MPUSendPower(int what);  // battery level
void MPUSendBattery(int what);
void MPUSetLED(int pattern);

// ---- Sound ---------------------------------------------------------------------------------

using SNDChannel = int32_t;

struct SNDSound {
  const void* samples;
  uint32_t word1;
  uint32_t word2;
};

int SNDOpenSoundChannel(SNDChannel* channel);
int SNDPlay(SNDChannel channel, const SNDSound* sound);
int SNDPlayAsync(SNDChannel channel, const SNDSound* sound, int a, int b);
int SNDKillSound(SNDChannel channel);
int SNDCloseSoundChannel(SNDChannel channel);

// ---- Memory and resources ------------------------------------------------------------------

int MMCaptureBufferInit(uint32_t bytes);
void* MMCaptureBufferMalloc(uint32_t bytes);
void MMCaptureBufferFree(void* p);
int MMNewPtr(uint32_t bytes, void** p);
void MMDisposePtr(void* p);

using qv::FourCC;

struct RMResourceSpec {
  uint32_t type;
  int16_t id;
  int16_t reserved;
};
// 0 with the resource's bytes (owned by the environment) and their length.
int RMGetResource(const RMResourceSpec* spec, void** data, uint32_t* length);

// ---- Parameters ----------------------------------------------------------------------------

struct PARMValue {
  uint32_t tag;
  uint32_t length;  // bytes of the value
  union {
    char text[32];
    uint32_t number;
  } value;  // byte 8
};
static_assert(offsetof(PARMValue, value) == 8);

int PARMGetProductInfo(const char* tag, PARMValue* out);
int PARMGetCurrentSetting(const char* tag, PARMValue* out);
int PRAMSetKeyedParameter(uint32_t key, const uint32_t* number);
int pramFlushToEEPROM();

// ---- Files ---------------------------------------------------------------------------------

// Camera paths begin with the drive: "/B/" is the memory card.
int FSDiskDriveAvailable(int drive);
int FSOpen(const char* path, int flags, int mode);
int FSClose(int fd);
int32_t read(int fd, void* buffer, uint32_t bytes);
int32_t lseek(int fd, int32_t offset, int whence);
constexpr int kSeekSet = 0;
constexpr int kSeekCur = 1;
constexpr int kSeekEnd = 2;

struct dirent {
  char d_name[256];
};
struct DIR;
DIR* opendir(const char* path);
dirent* readdir(DIR* dir);
int closedir(DIR* dir);

struct FILE;
FILE* fopen(const char* path, const char* mode);
int fprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fclose(FILE* file);
int remove(const char* path);

struct timespec {
  int32_t tv_sec;
  int32_t tv_nsec;
};
int nanosleep(const timespec* request, timespec* remaining);

// ---- Kernel and processor ------------------------------------------------------------------

struct Semaphore;
using SEM_ID = Semaphore*;
SEM_ID semBCreate(int options, int initialState);  // initial 1: full
int semTake(SEM_ID sem, int timeout);              // 0 when taken
int semGive(SEM_ID sem);
int taskDelay(int ticks);  // 60 ticks a second
constexpr int kTicksPerSecond = 60;

// The flash chip sits on a 16-bit bus at 0xFFE00000 to the top of the address space; the
// installer reaches it only through these accessors (addresses must be even).
using qv::kFlashBase;
using qv::kFlashBytes;
uint16_t BusRead16(uint32_t address);
void BusWrite16(uint32_t address, uint16_t value);

uint32_t vxImmrGet();  // internal register base
uint32_t RegRead32(uint32_t address);
void RegWrite32(uint32_t address, uint32_t value);
void WriteIC_CST(uint32_t value);
void WriteDC_CST(uint32_t value);

}  // namespace veltra
