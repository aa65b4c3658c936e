// libFuzzer target: the input bytes are the firmware image file (QV410105.BIN) on the card of a
// simulated QV410, beside a sound resource image, UPDATE.CAM and UPDATE.CRS.
//
// Built twice (see CMakeLists.txt):
//   verify_boot_fuzz    powers the camera on and runs the installer's entry with external power
//                       and no idle time: camera identity, file names, verification of both
//                       images, the error panel or the introduction, then the run ends. An
//                       input that only its checksums keep from being well formed is booted
//                       a second time with both checksums rewritten to match.
//   verify_direct_fuzz  opens the file and calls ReadFileHeader, VerifyChecksum (image and whole
//                       file) and ReadFileTrailer directly, each whatever the others said, once on
//                       the bytes as given and once with both checksums rewritten to match, so
//                       that the trailer and the compatibility fields are reached as well.
//
// Every verdict is compared with the plain reading in reference.h; a difference aborts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/reference.h"
#include "common/image.h"
#include "update/app/app.h"
#include "update/package/identity.h"
#include "update/package/verify.h"
#include "update/platform/sim.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kFirmwareName[] = "QV410105.BIN";

[[noreturn]] void Fail(const char* what, long expected, long got) {
  std::fprintf(stderr, "verify_fuzz: %s: expected %ld, got %ld\n", what, expected, got);
  std::abort();
}

void Expect(const char* what, long expected, long got) {
  if (expected != got) Fail(what, expected, got);
}

bool WriteWhole(const fs::path& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  return done == size;
}

void WriteOrDie(const fs::path& path, const uint8_t* data, size_t size) {
  if (!WriteWhole(path, data, size)) {
    std::perror(path.c_str());
    std::abort();
  }
}

// The card folder, made once per process and removed at exit.
struct Card {
  fs::path root;
  fs::path system;
  std::vector<uint8_t> resources;  // a valid resource image

  Card() {
    char pattern[] = "/tmp/qvfuzz-XXXXXX";
    if (!::mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::abort();
    }
    root = pattern;
    system = root / "SYSTEM";
    fs::create_directories(system);

    fwpkg::ImageSpec spec;
    spec.fileType = fwpkg::kTypeRsrc;
    spec.startAddress = fwpkg::kDefaultResourceStart;
    spec.image.resize(300);
    for (size_t i = 0; i < spec.image.size(); ++i) spec.image[i] = uint8_t(i * 7 + 3);
    resources = fwpkg::BuildImageFile(spec);
  }
  ~Card() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The package around the firmware image. A failed check removes the package from the card,
  // so whatever is gone is put back; the log starts empty each time.
  void Prepare(const uint8_t* firmware, size_t size) const {
    WriteOrDie(system / kFirmwareName, firmware, size);
    auto ensure = [&](const char* name, const void* bytes, size_t n) {
      const fs::path p = system / name;
      if (::access(p.c_str(), F_OK) != 0) WriteOrDie(p, static_cast<const uint8_t*>(bytes), n);
    };
    ensure("RS410105.BIN", resources.data(), resources.size());
    ensure("UPDATE.CAM", "installer", 9);
    ensure("UPDATE.CRS", "resources", 9);
    ::unlink((system / "UPDATE.LOG").c_str());
  }
};

Card& TheCard() {
  static Card card;
  return card;
}

vsim::CameraConfig Config() {
  vsim::CameraConfig config;
  config.cardDir = TheCard().root;
  config.externalPower = true;
  return config;
}

#if defined(QV_FUZZ_MODE_boot)

qvfuzz::Camera CameraOf(const vsim::CameraConfig& c) {
  return {c.firmware, c.ccsv, c.region, veltra::kInstallerVersion, c.serial, c.vendor, c.product};
}

// What the start-up must say of these bytes as the firmware image beside the card's resource
// image: the reference's verdict on each, then on the two together.
int Expected(const uint8_t* data, size_t size, const qvfuzz::Camera& camera, qvfuzz::Trailer* trailer) {
  const int firmware = qvfuzz::Reference(data, size).Verdict(camera, trailer);
  if (firmware != 0) return firmware;
  const std::vector<uint8_t>& rs = TheCard().resources;
  const qvfuzz::Reference resources(rs.data(), rs.size());
  qvfuzz::Trailer rsTrailer;
  const int second = resources.Verdict(camera, &rsTrailer, qvfuzz::kRsrc);
  if (second != 0) return second;
  return qvfuzz::placement::SafeTogether(qvfuzz::Reference(data, size).ReadHeader(),
                                         resources.ReadHeader()) ? 0 : -2;
}

// One start-up with these bytes as the firmware image, its outcome checked against the reference.
void Boot(const uint8_t* data, size_t size, int expected, const qvfuzz::Trailer& trailer) {
  Card& card = TheCard();
  card.Prepare(data, size);

  vsim::PowerOn(Config());
  veltra::InstallerResetGlobals();
  vsim::SetIdleLimitMs(0);
  vsim::Run([] { veltra::entry(); });

  Expect("start-up result", expected, veltra::gErrCode);
  Expect("panel shown", expected == 0 ? veltra::kPanelIntro : veltra::kPanelError, veltra::gCurPanel);
  if (expected == 0) {
    Expect("firmware version read", trailer.fwrv, veltra::gFile[0].fwrv);
    Expect("designation taken over", 0, std::strcmp(trailer.designation, veltra::gCam.designation));
  }
  // The camera takes a designation only from a package that passed, so a rejected package
  // always leaves the card.
  Expect("rejected package removed", expected != 0 ? 0 : 1,
         fs::exists(card.system / kFirmwareName) && fs::exists(card.system / "UPDATE.CAM"));
}

void RunOne(const uint8_t* data, size_t size) {
  static const vsim::CameraConfig config = Config();  // the camera's texts are viewed, not copied
  const qvfuzz::Camera camera = CameraOf(config);
  qvfuzz::Trailer trailer;
  const int expected = Expected(data, size, camera, &trailer);
  Boot(data, size, expected, trailer);

  // Mutations almost always break a checksum, which hides everything checked after it. When
  // rewriting both checksums turns the input into a well-formed file, that file boots too, so
  // that the trailer's values reach the compatibility check.
  if (expected != -2 || size < 68) return;
  std::vector<uint8_t> sealed(data, data + size);
  fwpkg::Reseal(sealed, true, true);
  qvfuzz::Trailer sealedTrailer;
  const int sealedExpected = Expected(sealed.data(), sealed.size(), camera, &sealedTrailer);
  if (sealedExpected != -2) Boot(sealed.data(), sealed.size(), sealedExpected, sealedTrailer);
}

#elif defined(QV_FUZZ_MODE_direct)

constexpr const char kFirmwarePath[] = "/B/SYSTEM/QV410105.BIN";

// The three checks on the file as it now lies on the card, each compared with the reference.
void CheckFile(const uint8_t* data, size_t size) {
  TheCard().Prepare(data, size);
  const qvfuzz::Reference ref(data, size);

  const int fd = veltra::FSOpen(kFirmwarePath, 0, 0);
  if (fd < 0) Fail("open", 0, fd);

  veltra::InstallInfo info{};
  const int16_t header = veltra::ReadFileHeader(fd, &info.header);
  Expect("ReadFileHeader", ref.HeaderReadable() ? 0 : -2, header);
  if (header == 0) {
    const qvfuzz::Header h = ref.ReadHeader();
    Expect("header trailer offset", h.trailerOffset, info.header.trailerOffset);
    Expect("header end address", h.endAddress, info.header.endAddress);

    const uint32_t length = h.trailerOffset - h.headerSize;
    Expect("image VerifyChecksum", ref.ChecksumMatches(h.headerSize, length, h.imageChecksum) ? 0 : -2,
           veltra::VerifyChecksum(fd, h.headerSize, length, h.imageChecksum));

    qvfuzz::Trailer trailer;
    const bool trailerOk = ref.ReadTrailer(h.trailerOffset, &trailer);
    const int16_t got = veltra::ReadFileTrailer(fd, &info);
    Expect("ReadFileTrailer", trailerOk ? 0 : -2, got);
    if (trailerOk) {
      Expect("trailer fwrv", trailer.fwrv, info.fwrv);
      Expect("trailer SNMX", trailer.snMax, info.snMax);
      Expect("trailer DONE", trailer.fileChecksum, info.fileChecksum);
      Expect("trailer ptid", 0, std::memcmp(trailer.ptid, info.ptid, 32));
      Expect("trailer DBUG", 0, std::strcmp(trailer.designation, info.designation));
    }
  }

  // The whole file but its last four bytes, against an expected value taken from those bytes.
  const int32_t end = veltra::lseek(fd, 0, veltra::kSeekEnd);
  Expect("file size", long(size), end);
  if (size >= 4) {
    const uint32_t expected = qv::GetBE32(data + size - 4);
    Expect("file VerifyChecksum", ref.ChecksumMatches(0, uint32_t(size - 4), expected) ? 0 : -2,
           veltra::VerifyChecksum(fd, 0, uint32_t(size - 4), expected));
  }
  Expect("close", 0, veltra::FSClose(fd));
}

void RunOne(const uint8_t* data, size_t size) {
  static bool on = false;
  if (!on) {
    // One camera for the whole run: the checks only need the card and the log's name.
    vsim::PowerOn(Config());
    veltra::InstallerResetGlobals();
    on = true;
  }
  veltra::gStrLogFileName = "/B/SYSTEM/UPDATE.LOG";

  CheckFile(data, size);
  if (size >= 68) {
    std::vector<uint8_t> sealed(data, data + size);
    fwpkg::Reseal(sealed, true, true);
    CheckFile(sealed.data(), sealed.size());
  }
}

#else
#error "build with QV_FUZZ_MODE_boot or QV_FUZZ_MODE_direct"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOne(data, size);
  return 0;
}
