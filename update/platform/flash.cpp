// The flash chip on the camera's 16-bit bus: the bus accessors the installer uses, the bank's
// write protection, the cache rule, and the chip's contents on the host (flash.bin).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/safe_file.h"
#include "common/text_case.h"
#include "update/platform/environment.h"

namespace vsim {
namespace {

// The memory controller's base register of the flash bank; bit 0x100 write-protects the bank.
constexpr uint32_t kBankRegisterOffset = 0x100;
constexpr uint32_t kBankWriteProtect = 0x100;
// Values written to a cache control register that turn that cache on or off; any other value
// leaves the followed flag as it is.
constexpr uint32_t kCacheEnable = 0x02000000;
constexpr uint32_t kCacheDisable = 0x04000000;

// Both reach into the one shared environment, so every accessor below works on the same bus and
// chip.
Flash& Bus() { return detail::Env().flash; }
FlashChip& Chip() { return detail::Env().flash.chip; }

// Catches up on the register writes recorded since the last call. Cache writes set or clear the
// instruction or data flag, and plain register writes are skipped. The write protection is then
// read back from the bank register itself, not from the record.
[[gnu::noinline]] void FollowRegisterWrites(Environment& env) {
  Flash& bus = env.flash;
  const std::vector<RegisterWrite>& writes = env.state.registerWrites;
  if (writes.size() < bus.registerWritesSeen) bus.registerWritesSeen = 0;  // the record was cleared
  for (size_t i = bus.registerWritesSeen; i < writes.size(); ++i) {
    const RegisterWrite& w = writes[i];
    if (w.kind == RegisterWrite::kRegister) continue;
    bool& on = w.kind == RegisterWrite::kInstructionCache ? bus.instructionCache : bus.dataCache;
    if (w.value == kCacheEnable) on = true;
    if (w.value == kCacheDisable) on = false;
  }
  bus.registerWritesSeen = writes.size();
  bus.writeProtected = (veltra::RegRead32(bus.bankRegister) & kBankWriteProtect) != 0;
}

// This check runs on every bus write, and the slow path runs only when the record's length differs
// from the last one seen. So protection and caches are refreshed only after some register write is
// recorded.
void FollowRegisters(Environment& env) {
  if (env.state.registerWrites.size() != env.flash.registerWritesSeen) FollowRegisterWrites(env);
}

// Counts every fault but keeps only the first kFlashFaultList (64) addresses.
[[gnu::noinline]] void CacheFault(FlashChip& chip, uint32_t address) {
  FlashCounters& c = chip.Counters();
  ++c.cacheFaults;
  if (c.cacheFaultAddresses.size() < kFlashFaultList) c.cacheFaultAddresses.push_back(address);
}

// Moves the virtual clock by the whole milliseconds of chip time not yet clocked and carries the
// rest. With 2,500 us pending, nowMs gains 2, clockedUs gains 2,000, and 500 us wait for the next
// call.
void FollowChipTime(Environment& env) {
  Flash& bus = env.flash;
  const uint64_t pending = bus.chip.Counters().estimatedUs - bus.clockedUs;
  if (pending < 1000) return;
  env.state.nowMs += pending / 1000;
  bus.clockedUs += pending / 1000 * 1000;
  // A timed cut reached by this advance fires here; an atMs of zero means no timed cut.
  if (bus.cut.atMs && env.state.nowMs >= bus.cut.atMs) detail::CutPower(env);
}

// An operation was just taken: counted, and the power goes when a cut asks for it here.
void OperationTaken(Environment& env, bool erase) {
  Flash& bus = env.flash;
  FlashActivity& a = bus.activity;
  // When nothing has been counted yet, this operation stamps firstMs; erases and programs both
  // count.
  if (a.erases == 0 && a.programs == 0) a.firstMs = env.state.nowMs;
  a.lastMs = env.state.nowMs;
  if (erase) {
    ++a.erases;
  } else {
    ++a.programs;
    // The word offset is turned back into a bus address: word 0x5555 becomes kFlashBase + 0xAAAA.
    a.address = veltra::kFlashBase + bus.chip.OperationWord() * 2;
  }
  if (!bus.cutArmed) return;
  // An erase cut fires while the erase is under way, so the sector is left half erased. A program
  // cut only sets cutWhenIdle: the program completes, and the power goes at the next bus access
  // that finds the chip idle.
  if (erase && a.erases == bus.cut.duringErase) detail::CutPower(env);
  if (!erase && a.programs == bus.cut.afterProgram) bus.cutWhenIdle = true;
  // On the chip's clock: a cut time that falls before this operation would end cuts it short.
  if (bus.cut.atMs && bus.chip.Options().advanceClock && FlashBusy(bus.chip.State())) {
    // The end is the current millisecond plus the chip time not yet clocked plus this operation's
    // length. At nowMs 10, with 400 us pending and a 700,000 us erase, it ends at 10,700,400 us.
    // That is past a cut at 500 ms, so the clock is set to 500 and the power is cut.
    const uint64_t endsUs = env.state.nowMs * 1000 +
                            (bus.chip.Counters().estimatedUs - bus.clockedUs) + bus.chip.OperationUs();
    if (endsUs >= bus.cut.atMs * 1000) {
      env.state.nowMs = bus.cut.atMs;  // the moment the power went, within the operation
      detail::CutPower(env);
    }
  }
}

[[gnu::noinline]] void BusFault() { ++Chip().Counters().busFaults; }

// A bus address must be even and at or above kFlashBase. Anything else counts a bus fault, and its
// callers then return without touching the chip.
bool OnTheBus(uint32_t address) {
  if (address >= veltra::kFlashBase && (address & 1) == 0) return true;
  BusFault();
  return false;
}

// Fields are hexadecimal, and the fourth is left out when the low byte is zero: 0x01020300 gives
// 1.2.3, and 0x0102030A gives 1.2.3.a.
std::string VersionText(uint32_t word) {
  char text[32];
  if (word & 0xFF) {
    std::snprintf(text, sizeof text, "%x.%x.%x.%x", word >> 24, (word >> 16) & 0xFF,
                  (word >> 8) & 0xFF, word & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "%x.%x.%x", word >> 24, (word >> 16) & 0xFF,
                  (word >> 8) & 0xFF);
  }
  return text;
}

// A header text, then bytes of a fixed pseudo-random sequence: what an image looks like from
// afar, the same for the same model and version.
void FillArea(std::vector<uint8_t>& image, uint32_t offset, uint32_t bytes, const std::string& text,
              uint32_t seed) {
  // An xorshift state of zero stays zero, so the low bit is forced on; each byte is then the top
  // byte of the next state.
  uint32_t x = seed | 1;
  for (uint32_t i = 0; i < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    image[offset + i] = uint8_t(x >> 24);
  }
  // The first 64 bytes become the header: they are zeroed, then get at most 63 bytes of text, so
  // the text is followed by a zero byte.
  std::fill_n(image.begin() + offset, 64, uint8_t(0));
  std::copy_n(text.begin(), std::min<size_t>(text.size(), 63), image.begin() + offset);
}

constexpr uint32_t kFirmwareArea = 0x000000, kFirmwareBytes = kFactoryFirmwareBytes;
constexpr uint32_t kResourceArea = 0x100000, kResourceBytes = kFactoryResourceBytes;
constexpr uint32_t kBootArea = kBootBlockAddress - veltra::kFlashBase;

std::string ModelOfProduct(const std::string& product) {
  // Any product name containing QV460 maps to qv460; every other name, the empty one included,
  // maps to qv410.
  return product.find("QV460") != std::string::npos ? "qv460" : "qv410";
}

}  // namespace

std::vector<uint8_t> MakeFlashImage(std::string_view model, uint32_t firmware) {
  const std::string name = qv::UpperAscii(std::string(model));
  const std::string version = VersionText(firmware);
  uint32_t seed = firmware;
  // The seed mixes the firmware word with the uppercased model name, so the same model and version
  // give the same bytes.
  for (char ch : name) seed = seed * 31 + uint8_t(ch);

  // Bytes outside the three areas stay 0xFF, as erased cells read.
  std::vector<uint8_t> image(veltra::kFlashBytes, 0xFF);
  FillArea(image, kFirmwareArea, kFirmwareBytes, name + " firmware " + version, seed);
  // The resource area uses the complemented seed, so its bytes differ from the firmware's.
  FillArea(image, kResourceArea, kResourceBytes, name + " resources " + version, ~seed);
  // The boot block is the model's own: no update changes it.
  uint32_t bootSeed = 0x626F6F74;
  // This seed depends only on the model name, so the boot block is the same for every firmware
  // version.
  for (char ch : name) bootSeed = bootSeed * 31 + uint8_t(ch);
  FillArea(image, kBootArea, kBootBlockBytes, name + " boot block", bootSeed);
  return image;
}

// Every entry is checked before any is applied. One bad sector or address returns false and leaves
// the chip's faults as they were; otherwise the chip's whole fault set is replaced.
bool SetFlashFaults(const FlashFaults& faults, std::string* error) {
  auto fail = [&](const char* what, uint32_t value) {
    if (error) {
      char text[96];
      std::snprintf(text, sizeof text, "flash fault: %s 0x%08x is not on the chip", what, value);
      *error = text;
    }
    return false;
  };
  for (const auto& [sector, attempts] : faults.eraseFails) {
    if (sector >= uint32_t(kFlashSectorCount)) return fail("sector", sector);
  }
  for (const auto& [address, attempts] : faults.programFails) {
    if (address < veltra::kFlashBase || (address & 1)) return fail("address", address);
  }
  for (const auto& [address, mask] : faults.stuckAtZero) {
    if (address < veltra::kFlashBase || (address & 1)) return fail("address", address);
  }
  Chip().SetFaults(faults);
  return true;
}

void SetFlashOptions(const FlashOptions& options) {
  Flash& bus = Bus();
  bus.chip.SetOptions(options);
  bus.clockedUs = bus.chip.Counters().estimatedUs;  // only what follows moves the clock
}
const FlashCounters& FlashStats() { return Chip().Counters(); }
const FlashActivity& FlashActivityRecord() { return Bus().activity; }

void SetPowerCut(const PowerCut& cut) {
  Flash& bus = Bus();
  bus.cut = cut;
  // Any nonzero trigger arms the cut. The card-change trigger is counted in CardChangeCut, not on
  // flash operations. A deferred program cut from an earlier setting is dropped.
  bus.cutArmed = cut.duringErase || cut.afterProgram || cut.atMs || cut.atCardChange;
  bus.cutWhenIdle = false;
}
FlashState FlashChipState() { return Chip().State(); }
uint8_t* FlashBytes() { return Chip().Bytes(); }
const std::string& FlashLoadError() { return Bus().loadError; }

// The chip is loaded only after every check passes and the whole file has been read. On failure
// the chip keeps its contents, and error holds the file name and the reason.
bool LoadFlash(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = file.string() + ": " + why;
    return false;
  };
  std::error_code ec;
  if (qv::IsSymbolicLink(file)) return fail("is a symbolic link; a flash image must be a file of its own");
  if (!std::filesystem::is_regular_file(file, ec)) return fail("no such file");
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return fail(ec.message());
  if (size != veltra::kFlashBytes) {
    return fail(std::to_string(size) + " bytes; a flash image is exactly " +
                std::to_string(veltra::kFlashBytes) + " bytes (2 MiB)");
  }
  std::vector<uint8_t> bytes(veltra::kFlashBytes);
  std::ifstream in(file, std::ios::binary);
  // A short read fails the stream, so a file that shrinks after the size check is refused.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
    return fail("cannot be read");
  }
  Chip().Load(bytes.data());
  return true;
}

bool WriteFlashFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  return qv::ReplaceFile(file, bytes.data(), bytes.size(), error);
}

bool SaveFlash(const std::filesystem::path& file, std::string* error) {
  const uint8_t* bytes = Chip().Bytes();
  return WriteFlashFile(file, std::vector<uint8_t>(bytes, bytes + veltra::kFlashBytes), error);
}

FlashFile::~FlashFile() {
  if (bytes) ::munmap(bytes, veltra::kFlashBytes);
  if (fd >= 0) ::close(fd);
}

// Ties the chip to a file. A missing file is first created with the chip's contents. It is then
// mapped shared and read-write, so bytes copied into the mapping reach the file.
bool KeepFlashIn(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = file.string() + ": " + why;
    return false;
  };
  Flash& bus = Bus();
  if (bus.kept.bytes) return fail("the flash is already kept in a file");
  std::error_code ec;
  // A symbolic link skips the save here, so the open below refuses it with its own message.
  if (!qv::IsSymbolicLink(file) && !std::filesystem::exists(file, ec) &&
      !SaveFlash(file, error)) {
    return false;
  }
  // Never through a link: the file is opened as it is named, and must be a flash image.
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(errno == ELOOP ? "is a symbolic link; a flash image must be a file of its own"
                               : std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat st;
  // The file must be regular and exactly kFlashBytes long, so that the mapping covers all of it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(veltra::kFlashBytes)) {
    ::close(fd);
    return fail("not a flash image of exactly 2 MiB");
  }
  void* map = ::mmap(nullptr, veltra::kFlashBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    // errno is saved before close can change it.
    const int why = errno;
    ::close(fd);
    return fail(std::string("cannot be mapped: ") + std::strerror(why));
  }
  bus.kept.fd = fd;
  bus.kept.bytes = static_cast<uint8_t*>(map);
  bus.pendingBytes = 0;
  // What the chip holds now (its stuck bits among it) is what the file holds from here on.
  if (std::memcmp(bus.kept.bytes, Chip().Bytes(), veltra::kFlashBytes) != 0)
    std::memcpy(bus.kept.bytes, Chip().Bytes(), veltra::kFlashBytes);
  return true;
}

bool ReleaseFlashFile(std::string* error) {
  Flash& bus = Bus();
  // With no kept file there is nothing to write back, and that counts as success.
  if (!bus.kept.bytes) return true;
  if (std::memcmp(bus.kept.bytes, Chip().Bytes(), veltra::kFlashBytes) != 0)
    std::memcpy(bus.kept.bytes, Chip().Bytes(), veltra::kFlashBytes);
  // The mapping is flushed first, then the descriptor; a failed msync skips the fsync, and errno
  // is read right after so it reports whichever one failed.
  const bool synced = ::msync(bus.kept.bytes, veltra::kFlashBytes, MS_SYNC) == 0 &&
                      ::fsync(bus.kept.fd) == 0;
  const int why = errno;
  // The kept file is dropped whether or not the flush succeeded.
  bus.kept = {};
  if (!synced && error) *error = std::string("flash file cannot be written: ") + std::strerror(why);
  return synced;
}

namespace detail {
// Counts every card change and returns true only on the one whose count equals atCardChange,
// recording what changed there. A zero setting returns false each time, and the cut itself is left
// to the caller.
bool CardChangeCut(Environment& env, const std::string& what) {
  Flash& bus = env.flash;
  FlashActivity& a = bus.activity;
  ++a.cardChanges;
  if (!bus.cut.atCardChange || a.cardChanges != bus.cut.atCardChange) return false;
  a.cardChange = what;
  return true;
}

// Records which operation the power went during, cuts the chip, and disarms every trigger so each
// setting cuts at most once. It then throws PowerCutSignal, so control leaves the bus access that
// called it.
void CutPower(Environment& env) {
  Flash& bus = env.flash;
  FlashActivity& a = bus.activity;
  // Sector and word are read before the chip's CutPower returns it to reading the array; a chip
  // erase records sector -1.
  const int sector = bus.chip.OperationSector();
  const uint32_t word = bus.chip.OperationWord();
  a.cut = true;
  a.interrupted = bus.chip.CutPower();
  if (a.interrupted == FlashState::Erasing) a.sector = sector;
  if (a.interrupted == FlashState::Programming) a.address = veltra::kFlashBase + word * 2;
  // The half-done range reaches the file before the throw, so the file matches the chip after the
  // cut.
  if (bus.kept.bytes && bus.pendingBytes) CopyToFlashFile(bus);
  bus.cut = {};
  bus.cutArmed = bus.cutWhenIdle = false;
  throw PowerCutSignal{};
}

// Copies the pending byte range from the chip to the mapped file; callers check that a file is
// kept.
void CopyToFlashFile(Flash& bus) {
  std::memcpy(bus.kept.bytes + bus.pendingFrom, bus.chip.Bytes() + bus.pendingFrom,
              bus.pendingBytes);
  bus.pendingBytes = 0;
}

// Works out which bytes the operation just started will change: one word for a program, the whole
// chip for a chip erase, or otherwise the sector of the addressed word. A program of word 0x5555
// is pending from byte 0xAAAA for 2 bytes.
void NoteFlashOperation(Flash& bus, FlashState before, uint32_t word, uint16_t value) {
  if (before == FlashState::ProgramSetup) {
    bus.pendingFrom = word * 2;
    bus.pendingBytes = 2;
  } else if (uint8_t(value) == kFlashCmdChipErase) {
    bus.pendingFrom = 0;
    bus.pendingBytes = veltra::kFlashBytes;
  } else {
    const FlashSector& sector = kFlashGeometry[FlashSectorOfWord(word)];
    bus.pendingFrom = sector.address - veltra::kFlashBase;
    bus.pendingBytes = sector.bytes;
  }
  // With busyReads at 0 the operation has already finished, so the copy happens now. Otherwise
  // BusRead16 copies it when a read sees the operation end.
  if (!FlashBusy(bus.chip.State())) CopyToFlashFile(bus);
}

void PowerOnFlash(Environment& env) {
  Flash& bus = env.flash;
  bus.bankRegister = veltra::vxImmrGet() + kBankRegisterOffset;
  bus.writeProtected = (veltra::RegRead32(bus.bankRegister) & kBankWriteProtect) != 0;
  const CameraConfig& config = env.state.config;
  if (config.flashFile.empty()) {
    // Power-ons are frequent in tests: the last image made is kept.
    static std::string madeFor;
    static std::vector<uint8_t> made;
    const std::string key = ModelOfProduct(config.product) + "/" + std::to_string(config.firmware);
    if (key != madeFor) {
      made = MakeFlashImage(ModelOfProduct(config.product), config.firmware);
      madeFor = key;
    }
    bus.chip.Load(made.data());
  } else if (!LoadFlash(config.flashFile, &bus.loadError)) {
    bus.chip.Erase();
  }
}
}  // namespace detail

}  // namespace vsim

namespace veltra {

uint16_t BusRead16(uint32_t address) {
  // A bad address reads as erased flash and leaves the chip's state as it was.
  if (!vsim::OnTheBus(address)) return 0xFFFF;
  vsim::Environment& env = vsim::detail::Env();
  vsim::FlashChip& chip = env.flash.chip;
  const uint16_t value = chip.Read((address - kFlashBase) >> 1);
  // An operation this read saw end is in the flash file before the installer goes on.
  if (env.flash.pendingBytes && !vsim::FlashBusy(chip.State()))
    vsim::detail::CopyToFlashFile(env.flash);
  // A program cut deferred by OperationTaken fires at the first read that finds the chip idle.
  if (env.flash.cutWhenIdle && !vsim::FlashBusy(chip.State())) vsim::detail::CutPower(env);
  if (chip.Options().advanceClock) vsim::FollowChipTime(env);
  return value;
}

void BusWrite16(uint32_t address, uint16_t value) {
  if (!vsim::OnTheBus(address)) return;
  vsim::Environment& env = vsim::detail::Env();
  vsim::Flash& bus = env.flash;
  // Register writes are followed first, so a protection change written just before this cycle
  // applies to it.
  vsim::FollowRegisters(env);
  if (bus.writeProtected) {
    // A refused write does not reach the chip, so a command sequence under way is neither advanced
    // nor reset.
    ++bus.chip.Counters().refusedWrites;
    return;
  }
  const uint32_t word = (address - kFlashBase) >> 1;
  const vsim::FlashState before = bus.chip.State();
  if (bus.chip.Write(word, value)) {
    // An enabled cache does not stop the operation; it is only counted.
    if (bus.instructionCache || bus.dataCache) vsim::CacheFault(bus.chip, address);
    // The pending range is noted before OperationTaken, so a cut during this erase finds it and
    // copies the half-erased sector to the file.
    if (bus.kept.bytes) vsim::detail::NoteFlashOperation(bus, before, word, value);
    // Write returns true only from ProgramSetup (a program) or from EraseUnlock3 (an erase), so
    // any other earlier state means an erase.
    vsim::OperationTaken(env, before != vsim::FlashState::ProgramSetup);
    if (bus.cutWhenIdle && !vsim::FlashBusy(bus.chip.State())) vsim::detail::CutPower(env);
  }
  if (bus.chip.Options().advanceClock) vsim::FollowChipTime(env);
}

}  // namespace veltra
