// Everything one simulated camera holds, in one record: the state the host observes (sim.h)
// and each part of the environment behind the installer's calls. Power-on builds the record
// afresh, so every part starts as its members' initial values say and nothing needs a reset of
// its own; a part that holds host resources (descriptors, heap blocks, font faces) gives them
// back in its destructor. Only the environment's own sources include this file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/crs.h"
#include "update/platform/flash_chip.h"
#include "update/platform/resources.h"
#include "update/platform/sim.h"
#include "update/platform/veltra.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace veltra {

// A directory as opendir hands it out: the names it held when opened.
struct DIR {
  std::vector<std::string> names;
  size_t next = 0;
  dirent entry{};
};

// A stream as fopen hands it out.
struct FILE {
  std::FILE* host;
  bool writing = false;     // opened for writing or appending: its writes change the card
  std::string cameraPath;   // as the installer named it
};

}  // namespace veltra

namespace vsim {

// Start-up, microcontroller, semaphores and the processor's internal registers.
struct Kernel {
  bool mpuStarted = false;
  uint64_t mpuStartMs = 0;
  uint16_t mconStat = 0;  // what smMconStat shows while this camera is the current one
  std::vector<std::unique_ptr<int>> semaphores;  // 1 full, 0 empty
  uint32_t registers[0x400 / 4] = {};            // the internal register block
};

// The display controller's two pixel buffers and the host's view of the shown one.
struct Display {
  void* shown = nullptr;
  void* drawn = nullptr;
  std::function<void(const uint8_t*)> listener;  // the host's; kept over power-on
};

// The event queue fed by the host, and the records handed out.
struct Events {
  struct Input {
    enum Kind { kKey, kSystem, kWait } kind;
    uint32_t code;  // a key's code (16 bits) or a system event's (32 bits)
    uint16_t state;
    uint64_t waitMs;
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Input> queue;
  bool realTime = false;
  uint64_t idleLimitMs = 10 * 60 * 1000;
  uint64_t inputEndedAtMs = 0;  // virtual time at which the queue last ran dry
  bool inputEnded = false;
  std::atomic<bool> stop{false};
  bool opened = false;
  std::list<veltra::EventRecord> pool;  // records handed out; stable addresses
};

// Open files, directories and streams of the card.
struct Files {
  // An open file: its host descriptor and a read-ahead buffer, so that the small reads the
  // installer makes (1 KiB at a time) do not each cost a system call.
  struct OpenFile {
    int host = -1;
    std::vector<uint8_t> buffer;
    size_t at = 0;      // next unread byte in the buffer
    size_t filled = 0;  // bytes in the buffer
    off_t start = 0;    // file position of buffer[0]
  };
  std::map<int, OpenFile> descriptors;  // camera descriptor -> open file
  std::vector<std::unique_ptr<veltra::DIR>> dirs;
  std::vector<std::unique_ptr<veltra::FILE>> streams;

  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files();  // closes every host descriptor and stream
};

// The capture buffer with its budget, and the system heap.
struct Memory {
  std::unique_ptr<uint8_t[]> capture;
  uint32_t captureSize = 0;
  std::map<uint32_t, uint32_t> captureUsed;  // offset -> length
  std::set<void*> heap;

  Memory() = default;
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  ~Memory();  // frees every heap block still held
};

struct Sound {
  bool open = false;
};

// The application's resources, read from the card once per power-on.
struct Resources {
  std::mutex lock;
  bool tried = false;  // the file has been read (or found missing or bad) this power-on
  int status = kResourceFileMissing;
  std::string error;
  qv::CrsFile file;
  // Each entry's resource in the processor's byte order, in directory order.
  std::vector<std::vector<uint8_t>> handed;
};

// Drawing: ports, icons, and the fonts with their rendered glyphs.
struct Graphics {
  // A port and the drawing state that goes with it. The port record handed out is `world`,
  // whose pixel handle refers to `pixMapHandle`, which refers to `pixMap`.
  struct Port {
    veltra::GMGWorld world{};
    veltra::GMPixMap* pixMapHandle = nullptr;
    veltra::GMPixMap pixMap{};
    std::vector<uint8_t> pixels;
    veltra::GMRect bounds{};
    int width = 0;
    int height = 0;
    veltra::GXColor fore{{128, 0, 128}};   // black
    veltra::GXColor back{{128, 255, 128}}; // white
    int16_t penX = 0;
    int16_t penY = 0;
    int16_t penWidth = 1;
    int16_t penHeight = 1;
    int16_t font = veltra::kFontLatin;
    int16_t size = 12;
    int16_t textMode = 1;
  };
  struct OwnedIcon {
    veltra::GMCIcon icon{};
    std::vector<uint8_t> pixels;
  };
  struct Glyph {
    int left = 0;     // from the pen to the bitmap's first column
    int top = 0;      // from the baseline up to the bitmap's first row
    int width = 0;
    int rows = 0;
    int advance = 0;  // whole pixels
    std::vector<uint8_t> coverage;
  };
  // A font face, loaded on first use: 0 Latin, 1 Japanese.
  struct Face {
    FT_FaceRec_* face = nullptr;
    bool tried = false;
    int pixelSize = 0;
  };

  std::vector<std::unique_ptr<Port>> ports;
  Port* port = nullptr;  // the current port
  std::vector<std::unique_ptr<OwnedIcon>> icons;
  FT_LibraryRec_* library = nullptr;
  bool libraryTried = false;
  Face faces[2];
  std::unordered_map<uint64_t, Glyph> glyphs;  // by face, size and character

  Graphics() = default;
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  ~Graphics();  // releases the faces and the font library
};

// The file that keeps the flash while a run lasts (KeepFlashIn): a shared mapping of it, which
// each completed erase and program updates at once, so that the file holds them even when the
// process is killed.
struct FlashFile {
  int fd = -1;
  uint8_t* bytes = nullptr;  // kFlashBytes, mapped shared
  FlashFile() = default;
  FlashFile(const FlashFile&) = delete;
  FlashFile& operator=(const FlashFile&) = delete;
  FlashFile& operator=(FlashFile&& other) noexcept {
    std::swap(fd, other.fd);
    std::swap(bytes, other.bytes);
    return *this;
  }
  ~FlashFile();  // unmaps and closes
};

inline bool FlashBusy(FlashState state) {
  return state == FlashState::Programming || state == FlashState::Erasing;
}

// The flash chip and what the bus knows of the processor: the bank's write protection and the
// two caches, followed through the camera's record of register and cache-control writes (every
// register write is recorded), so that a bus cycle costs no register lookup.
struct Flash {
  FlashChip chip;
  size_t registerWritesSeen = 0;
  uint32_t bankRegister = 0;      // address of the bank's base register
  bool writeProtected = false;
  bool instructionCache = true;   // the camera starts with both caches on
  bool dataCache = true;
  uint64_t clockedUs = 0;         // chip time already moved onto the virtual clock
  std::string loadError;
  FlashFile kept;
  uint32_t pendingFrom = 0;       // bytes of the operation under way, for the kept file
  uint32_t pendingBytes = 0;      // 0: none
  PowerCut cut;
  bool cutArmed = false;          // any cut set: the bus looks at every operation
  bool cutWhenIdle = false;       // the cut program was taken: the power goes when it ends
  FlashActivity activity;
};

// One simulated camera.
struct Environment {
  CameraState state;  // what the host observes (Camera())
  Kernel kernel;
  Display display;
  Events events;
  Files files;
  Memory memory;
  Sound sound;
  Resources resources;
  Graphics graphics;
  Flash flash;
};

namespace detail {
// The current camera's record.
Environment& Env();
// Moves the current camera's virtual clock on.
void AdvanceMs(uint64_t ms);
// Power-on's last step: the bus follows the fresh registers and the chip takes its contents.
void PowerOnFlash(Environment& env);
// With a kept flash file: a write that started an operation (the chip's state before it given)
// notes the bytes it changes; they are copied to the file as soon as it has ended.
void NoteFlashOperation(Flash& bus, FlashState before, uint32_t word, uint16_t value);
void CopyToFlashFile(Flash& bus);
// The power goes now (SetPowerCut): what the chip holds goes to the kept file, and the run ends.
[[noreturn]] void CutPower(Environment& env);
// A change of the card is about to be made (what: "remove PATH" and the like): counted, and
// true when the power goes at it (PowerCut::atCardChange); the caller then leaves what the cut
// leaves and calls CutPower.
bool CardChangeCut(Environment& env, const std::string& what);
}  // namespace detail

}  // namespace vsim
