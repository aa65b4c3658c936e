// vcam create: a new virtual camera in a new or empty folder.
#include <fstream>
#include <iostream>
#include <system_error>

#include "common/default_crs.h"
#include "common/safe_file.h"
#include "common/updatecam.h"
#include "vcam/media.h"
#include "vcam/profile.h"
#include "vcam/vcam.h"

namespace vcam {
namespace fs = std::filesystem;

namespace {

// The file is written through qv::ReplaceFile; false leaves the reason in *error.
bool WriteBytes(const fs::path& file, const void* data, std::size_t size, std::string* error) {
  return qv::ReplaceFile(file, data, size, error);
}

bool CheckIdentityText(const char* option, const std::string& text, std::string* error) {
  // A text longer than kMaxIdentityText, or one holding a zero byte, is refused.
  if (text.size() > kMaxIdentityText || text.find('\0') != std::string::npos) {
    *error = std::string(option) + ": must be a text of at most 31 bytes";
    return false;
  }
  return true;
}

// The profile the options describe; kExitOk, or kExitUsage with the reason on err.
int ProfileFromOptions(const CreateOptions& o, Profile* profile, std::ostream& err) {
  std::string error;
  // An empty path would resolve to the current folder, which FolderTakesCamera and UndoCreate
  // would then work on.
  if (o.dir.empty()) {
    err << "vcam create: DIR must name a folder (an empty name would be the current folder)\n";
    return kExitUsage;
  }
  if (!IsKnownModel(o.model)) {
    err << "vcam create: --model must be qv410 or qv460\n";
    return kExitUsage;
  }
  profile->model = o.model;
  // The product defaults to the model's own text; the vendor keeps the profile's default unless
  // given.
  profile->product = o.product.value_or(ProductOfModel(o.model));
  if (o.vendor) profile->vendor = *o.vendor;
  // Both texts are checked after the defaults are filled in, so a default text must pass the same
  // check.
  if (!CheckIdentityText("--vendor", profile->vendor, &error) ||
      !CheckIdentityText("--product", profile->product, &error)) {
    err << "vcam create: " << error << "\n";
    return kExitUsage;
  }
  // ParseVersion writes straight into the profile; a firmware option that is absent keeps the
  // default.
  if (o.firmware && !ParseVersion(*o.firmware, &profile->firmware)) {
    err << "vcam create: --firmware " << kVersionRule << "\n";
    return kExitUsage;
  }
  // The same 0..255 range the command line checks, repeated for options that reach here another
  // way.
  if (o.battery && (*o.battery < 0 || *o.battery > 255)) {
    err << "vcam create: --battery must be from 0 to 255\n";
    return kExitUsage;
  }
  // Each absent option keeps the value Profile starts with.
  profile->serial = o.serial.value_or(profile->serial);
  profile->ccsv = o.ccsv.value_or(profile->ccsv);
  profile->region = o.region.value_or(profile->region);
  profile->battery = o.battery.value_or(profile->battery);
  profile->externalPower = o.externalPower;
  profile->cardInserted = !o.noCard;
  return kExitOk;
}

// Whether dir may take a new camera: absent, or an empty folder (*existed says which).
bool FolderTakesCamera(const fs::path& dir, bool* existed, std::ostream& err) {
  std::error_code ec;
  *existed = fs::exists(dir, ec);
  if (!*existed) return true;
  // The profile file is tested before emptiness, so a folder holding a camera gets its own
  // message.
  if (fs::exists(dir / kProfileFile, ec)) {
    err << dir.string() << ": already holds a virtual camera (" << kProfileFile
        << "); not overwritten\n";
    return false;
  }
  if (!fs::is_directory(dir, ec)) {
    err << dir.string() << ": exists and is not a folder\n";
    return false;
  }
  // An error while reading the folder is refused like a folder that is not empty.
  if (!fs::is_empty(dir, ec) || ec) {
    err << dir.string() << ": not empty; a new camera needs a new or empty folder\n";
    return false;
  }
  return true;
}

// Undoes a half-made camera: only what this command created goes.
void UndoCreate(const fs::path& dir, bool existed) {
  std::error_code ignored;
  // A folder that was already there only loses the three things the command writes, so the empty
  // folder stays; a folder the command made goes whole.
  if (existed) {
    fs::remove_all(dir / kCardFolder, ignored);
    fs::remove(dir / kProfileFile, ignored);
    fs::remove(dir / kFlashFile, ignored);
  } else {
    fs::remove_all(dir, ignored);
  }
}

// The card folder, with the installer on it when asked for.
bool MakeCard(const fs::path& card, bool installer, std::ostream& err) {
  std::error_code ec;
  std::string error;
  // create_directories also makes DIR itself when it is absent.
  fs::create_directories(card, ec);
  if (ec) {
    err << card.string() << ": cannot be created: " << ec.message() << "\n";
    return false;
  }
  if (!installer) return true;
  const fs::path system = card / "SYSTEM";
  fs::create_directories(system, ec);
  if (ec) {
    err << system.string() << ": cannot be created: " << ec.message() << "\n";
    return false;
  }
  // The installer pair: UPDATE.CAM written by qv::WriteUpdateCam with a text naming this vcam
  // version, and UPDATE.CRS from the built-in default bytes.
  if (!qv::WriteUpdateCam(system / "UPDATE.CAM", std::string("vcam ") + kVcamVersion, &error) ||
      !WriteBytes(system / "UPDATE.CRS", kDefaultUpdateCrs, kDefaultUpdateCrsSize, &error)) {
    err << error << "\n";
    return false;
  }
  return true;
}

// Everything of the new camera in dir: card, flash, profile and pictures. kExitOk, or the code
// to end with (the caller undoes what was made); *sounds counts the pictures with a clip.
int MakeCamera(const CreateOptions& o, const Profile& profile, int* sounds, std::ostream& err) {
  const fs::path& dir = o.dir;
  const fs::path card = dir / kCardFolder;
  std::string error;
  if (!MakeCard(card, o.installer, err)) return kExitFailed;
  // The flash as the camera left the factory: its own current firmware, so that an update
  // visibly changes it.
  if (!vsim::WriteFlashFile(dir / kFlashFile, vsim::MakeFlashImage(profile.model, profile.firmware),
                            &error) ||
      !Save(dir, profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  // Checked after the card, flash and profile are written; the usage code still makes Create undo
  // them.
  if (o.pictures < 0 || o.pictures > kMaxPicturesAtOnce) {
    err << "vcam create: --pictures must be from 0 to " << kMaxPicturesAtOnce << "\n";
    return kExitUsage;
  }
  for (const NewPicture& picture : PlanCard(profile.model, profile.product, o.pictures)) {
    // WritePicture gives an empty path on failure, with the reason in error.
    if (WritePicture(card, picture, &error).empty()) {
      err << error << "\n";
      return kExitFailed;
    }
    *sounds += picture.soundSeconds > 0;
  }
  return kExitOk;
}

}  // namespace

int Create(const CreateOptions& o, std::ostream& out, std::ostream& err) {
  Profile profile;
  // The options are checked in full before anything on disk is looked at or made.
  if (const int code = ProfileFromOptions(o, &profile, err); code != kExitOk) return code;
  bool existed = false;
  // No undo is needed here: nothing has been written yet.
  if (!FolderTakesCamera(o.dir, &existed, err)) return kExitFailed;
  int sounds = 0;
  if (const int code = MakeCamera(o, profile, &sounds, err); code != kExitOk) {
    // existed tells UndoCreate whether to remove only the new files or the whole folder.
    UndoCreate(o.dir, existed);
    return code;
  }
  out << "created a " << (profile.model == "qv410" ? "QV410" : "QV460") << " in " << o.dir.string()
      << ": serial " << profile.serial << ", firmware " << FormatVersion(profile.firmware)
      << ", region " << profile.region << ", battery " << profile.battery
      << (profile.cardInserted ? ", card inserted" : ", no card")
      << (o.installer ? ", installer on the card" : "");
  if (o.pictures > 0) out << ", " << o.pictures << " pictures (" << sounds << " with sound)";
  out << "\n";
  return kExitOk;
}

int Pictures(const PicturesOptions& o, std::ostream& out, std::ostream& err) {
  Profile profile;
  std::string error;
  if (!Load(o.dir, &profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  if (o.add < 1 || o.add > kMaxPicturesAtOnce) {
    err << "vcam pictures: --add must be from 1 to " << kMaxPicturesAtOnce << "\n";
    return kExitUsage;
  }
  const fs::path card = o.dir / kCardFolder;
  std::error_code ec;
  // symlink_status does not follow a link, so a card folder that is a symbolic link is refused.
  if (!fs::is_directory(fs::symlink_status(card, ec))) {
    err << card.string() << ": not a folder (the camera's card)\n";
    return kExitFailed;
  }
  // New pictures go on from the card's highest number: with 9990 the highest and --add 10, the
  // last would be 10000, beyond 9999, and nothing is written.
  const int first = HighestPictureNumber(card) + 1;
  if (first + o.add - 1 > 9999) {
    err << "vcam pictures: the card's picture numbers end at 9999 (the highest is " << first - 1 << ")\n";
    return kExitFailed;
  }
  // Taken now by the camera's clock, a second apart, at the model's sizes in turn.
  const std::vector<PictureSize> sizes = PictureSizes(profile.model);
  // The camera's clock is the host's time moved by the profile's clockOffset.
  const time_t now = time(nullptr) + time_t(profile.clockOffset);
  for (int i = 0; i < o.add; ++i) {
    const time_t at = now + i;
    std::tm taken{};
    localtime_r(&at, &taken);
    NewPicture picture;
    picture.folder = OrdinaryFolder(profile.model);
    picture.number = first + i;
    // Sizes are taken in turn by picture number: with three sizes, picture 1 takes the first and
    // picture 4 the first again.
    picture.facts = FactsOfCapture(profile.model, profile.product, taken,
                                   sizes[size_t(picture.number - 1) % sizes.size()]);
    // Each clip is 2 seconds long.
    picture.soundSeconds = o.sound ? 2 : 0;
    const std::string path = WritePicture(card, picture, &error);
    if (path.empty()) {
      err << error << "\n";
      return kExitFailed;
    }
    // One line per picture written, with the card path WritePicture gives.
    out << path << (o.sound ? " with sound\n" : "\n");
  }
  return kExitOk;
}

}  // namespace vcam
