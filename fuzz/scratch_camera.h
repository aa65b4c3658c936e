// A virtual camera for the link server's targets: made once per process by vcam's own create
// command (one picture with its thumbnail and sound-free description, UPDATE.CAM, a small folder
// tree, the card's hostile files), kept as a template, and copied afresh into a working folder before every input, so that
// what one input wrote or deleted does not leak into the next.
//
// Beside the card lies a folder the card must never reach: a symbolic link on the card points
// into it, and after every input it must hold exactly its one file, unchanged. Nothing may appear
// beside the card and the profile either (a path that climbed out of the card would land there).
#pragma once

#include <set>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "common/updatecam.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/hostile_media.h"
#include "fuzz/scratch_dir.h"
#include "vcam/profile.h"
#include "vcam/records.h"
#include "vcam/vcam.h"

namespace qvfuzz {

namespace fs = std::filesystem;

constexpr const char kSecretText[] = "OUTSIDE-THE-CARD-5e1f";

class ScratchCamera {
 public:
  explicit ScratchCamera(const char* target) : target_(target), scratch_(target) {
    template_ = scratch_.path() / "template";
    work_ = scratch_.path() / "camera";
    outside_ = scratch_.path() / "outside";
    vcam::CreateOptions options;
    options.dir = template_;
    options.model = "qv410";
    options.pictures = 1;
    std::ostringstream out, err;
    if (vcam::Create(options, out, err) != vcam::kExitOk) Fail(target_, "vcam create: " + err.str());
    fs::remove(template_ / vcam::kFlashFile);
    const fs::path card = template_ / vcam::kCardFolder;
    fs::create_directories(card / "SYSTEM");
    const std::string cam = qv::MakeUpdateCam("fuzz");
    WriteFileOrDie(card / "SYSTEM" / "UPDATE.CAM", cam.data(), cam.size());
    fs::create_directories(card / "DCIM" / "101CASIO");
    fs::create_directories(outside_);
    WriteFileOrDie(outside_ / "SECRET.TXT", kSecretText, sizeof kSecretText - 1);
    fs::create_symlink(outside_, card / "LINK");
    fs::create_symlink(outside_ / "SECRET.TXT", card / "SYSTEM" / "SECRET.TXT");
    // The hostile files of fuzz/corpus/hostile/ beside the good picture: a progressive bomb, a
    // scan bomb, a clip whose data chunk lies late (with a picture of its own), a picture folder
    // linked out of the card, and a FIFO named as a picture (made afresh by Reset: no copy
    // makes one).
    const fs::path pictures = card / "DCIM" / "100QV410";
    const std::vector<uint8_t> bomb = ProgressiveBomb(), scans = ScanBomb(), clip = LateDataWav();
    WriteFileOrDie(pictures / "CIMG0002.JPG", bomb.data(), bomb.size());
    WriteFileOrDie(pictures / "CIMG0003.JPG", scans.data(), scans.size());
    fs::copy_file(pictures / "CIMG0001.JPG", pictures / "CIMG0004.JPG");
    WriteFileOrDie(pictures / "CIMG0004.WAV", clip.data(), clip.size());
    fs::create_symlink(outside_, card / "DCIM" / "102LINK");
    std::string error;
    if (!vcam::Load(template_, &profile_, &error)) Fail(target_, error);
  }

  // The working camera folder, fresh from the template.
  const fs::path& Reset() {
    // libFuzzer's timer signal may interrupt a copy half way (the copy does not retry): start
    // it again from nothing.
    for (int attempt = 0;; ++attempt) {
      std::error_code ec;
      fs::remove_all(work_, ec);
      fs::copy(template_, work_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      if (!ec) break;
      if (ec != std::errc::interrupted || attempt == 20) Fail(target_, "copying the camera: " + ec.message());
    }
    const fs::path fifo = Card() / "DCIM" / "100QV410" / "CIMG0005.JPG";
    if (::mkfifo(fifo.c_str(), 0644) != 0) Fail(target_, "making the FIFO " + fifo.string());
    return work_;
  }

  // What the link server wrote into the profile still loads: a camera must always start again.
  void CheckProfileLoads() const {
    vcam::Profile profile;
    vcam::Properties properties;
    std::string error;
    QV_FUZZ_CHECK(target_, vcam::Load(work_, &profile, &error) && properties.Load(work_, profile, &error),
                  "the server wrote a profile its loader refuses: " + error);
  }
  fs::path Card() const { return work_ / vcam::kCardFolder; }
  const vcam::Profile& profile() const { return profile_; }

  // Nothing climbed out of the card, and the folder beside it is as it was.
  void CheckConfined() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename().string());
    for (const std::string& name : names)
      QV_FUZZ_CHECK(target_, name == vcam::kCardFolder || name == vcam::kProfileFile,
                    "'" + name + "' appeared beside the card");
    std::set<std::string> outside;
    for (const auto& e : fs::directory_iterator(outside_)) outside.insert(e.path().filename().string());
    QV_FUZZ_CHECK(target_, outside.size() == 1 && outside.count("SECRET.TXT"),
                  "the folder beside the card was changed");
    std::error_code ec;
    QV_FUZZ_CHECK(target_, fs::file_size(outside_ / "SECRET.TXT", ec) == sizeof kSecretText - 1,
                  "the file beside the card was changed");
  }

  // The reply does not carry the bytes of the file beside the card.
  void CheckNoSecret(const std::vector<uint8_t>& reply) const {
    const std::string_view bytes(reinterpret_cast<const char*>(reply.data()), reply.size());
    QV_FUZZ_CHECK(target_, bytes.find(kSecretText) == std::string_view::npos,
                  "a reply carries a file from outside the card");
  }

 private:
  const char* target_;
  ScratchDir scratch_;
  fs::path template_, work_, outside_;
  vcam::Profile profile_;
};

}  // namespace qvfuzz
