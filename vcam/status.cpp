// vcam status: what a camera is, what its card and its flash hold, gathered first and then
// printed as text or as JSON.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include "common/card_path.h"
#include "common/json.h"
#include "vcam/flash_view.h"
#include "vcam/profile.h"
#include "vcam/vcam.h"

namespace vcam {
namespace fs = std::filesystem;

namespace {

// One file or folder found under the card folder, as ListCard collects it and both the text and
// the JSON printers show it; a folder carries no size.
struct CardEntry {
  std::string path;  // relative to the card, '/' separated; folders end with '/'
  bool folder = false;
  bool listed = true;  // a folder: false when its contents lie past the card's longest path
  std::uintmax_t size = 0;
};

// Everything the status shows, gathered in full before anything is printed, so a failure while
// gathering leaves the output stream untouched.
struct CameraStatus {
  Profile profile;
  std::vector<CardEntry> card;
  bool hasFlashFile = false;                             // else the factory contents
  std::string firmwareArea, resourceArea;                // at 0xFFE00000 and 0xFFF00000
  std::optional<std::vector<ImageInFlash>> against;      // with --against
  std::vector<ImageHealth> images;                       // whether each image is whole
};

// Returns an empty list when the card folder is missing or is not a folder. Folders it may not
// read are skipped, and the walk stops at the first error the iterator reports, since the loop
// tests ec.
std::vector<CardEntry> ListCard(const fs::path& card) {
  std::vector<CardEntry> entries;
  std::error_code ec;
  if (!fs::is_directory(card, ec)) return entries;
  for (auto it = fs::recursive_directory_iterator(
           card, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    CardEntry entry;
    // Its own name: a symbolic link is listed as it stands, never by what it points to.
    entry.path = it->path().lexically_relative(card).generic_string();
    auto status = it->symlink_status(ec);
    // A symbolic link to a folder fails this test, so it is listed as a file of size 0 and is
    // never walked into.
    if (fs::is_directory(status)) {
      entry.folder = true;
      entry.path += '/';
      // Nothing the camera can name lies deeper than its longest card path: a tree dug deeper
      // (thousands of folders) is not walked, which would cost time and memory by the square
      // of its depth.
      if (entry.path.size() >= qv::kMaxCardPath) {
        entry.listed = false;
        it.disable_recursion_pending();
      }
    } else {
      // Anything that is not a regular file, such as a link, is listed with size 0.
      entry.size = fs::is_regular_file(status) ? it->file_size(ec) : 0;
    }
    entries.push_back(std::move(entry));
  }
  // The walk's order depends on the file system, so entries are sorted by path. A folder "A/"
  // sorts before its contents "A/b", as it is their prefix.
  std::sort(entries.begin(), entries.end(),
            [](const CardEntry& a, const CardEntry& b) { return a.path < b.path; });
  return entries;
}

// Fills s in order and returns false with error set at the first failure, leaving s partly filled.
// The profile is loaded first because ReadFlash needs its model and firmware word.
bool GatherStatus(const StatusOptions& o, CameraStatus* s, std::string* error) {
  if (!Load(o.dir, &s->profile, error)) return false;
  s->card = ListCard(o.dir / kCardFolder);
  std::error_code ec;
  // This only records whether the camera's own flash file exists: ReadFlash supplies flash
  // contents either way.
  s->hasFlashFile = fs::is_regular_file(o.dir / kFlashFile, ec);
  std::vector<uint8_t> flash;
  if (!ReadFlash(o.dir, s->profile.model, s->profile.firmware, &flash, error)) return false;
  s->firmwareArea = DescribeFlashAt(flash, 0xFFE00000);
  s->resourceArea = DescribeFlashAt(flash, 0xFFF00000);
  if (o.against) {
    // The --against folder is checked before it is compared, so a wrong path fails the whole
    // status instead of yielding an empty package.
    if (!fs::is_directory(*o.against, ec)) {
      *error = o.against->string() + ": not a folder";
      return false;
    }
    s->against = CheckPackageInFlash(flash, *o.against);
  }
  // The images known besides the factory's: the package on the card, and the one given.
  std::vector<fs::path> packages = {o.dir / kCardFolder / "SYSTEM"};
  if (o.against) packages.push_back(*o.against);
  s->images = CheckImagesWhole(flash, packages);
  // The boot block's health is appended last, so both outputs show it after the package images.
  s->images.push_back(CheckBootBlock(flash, s->profile.model));
  return true;
}

// Fields appear only where they apply: a size for files only, "listed" only when it is false,
// image and version only for a whole image and otherwise why, and "against" only with --against.
std::string StatusJson(const CameraStatus& s) {
  const Profile& p = s.profile;
  qv::JsonWriter j;
  j.BeginObject()
      .Field("model", p.model)
      .Field("vendor", p.vendor)
      .Field("product", p.product)
      .Field("serial", p.serial)
      .Field("firmware", FormatVersion(p.firmware))
      .Field("firmware_word", p.firmware)
      .Field("ccsv", p.ccsv)
      .Field("region", p.region)
      .Field("battery", p.battery)
      .Field("battery_verdict", BatteryVerdict(p.battery))
      .Field("external_power", p.externalPower)
      .Field("card_inserted", p.cardInserted)
      .Field("lcd_on", p.lcdOn);
  j.Key("card").BeginArray();
  for (const CardEntry& e : s.card) {
    j.BeginObject().Field("path", e.path);
    if (!e.folder) j.Field("size", e.size);
    if (!e.listed) j.Field("listed", false);
    j.EndObject();
  }
  j.EndArray();
  j.Key("flash")
      .BeginObject()
      .Field("file", s.hasFlashFile ? kFlashFile : "")
      .Field("at_0xFFE00000", s.firmwareArea)
      .Field("at_0xFFF00000", s.resourceArea);
  j.Key("images").BeginArray();
  for (const ImageHealth& h : s.images) {
    j.BeginObject()
        .Field("area", h.area)
        .Field("address", h.address)
        .Field("verdict", VerdictName(h.verdict));
    if (h.verdict == ImageHealth::kWhole) {
      j.Field("image", h.image).Field("version", h.version);
    } else {
      j.Field("why", h.why);
    }
    j.EndObject();
  }
  j.EndArray();
  if (s.against) {
    j.Key("against").BeginArray();
    for (const ImageInFlash& i : *s.against) {
      j.BeginObject().Field("file", i.file).Field("in_place", i.inPlace);
      if (i.error.empty()) {
        j.Field("start_address", i.startAddress).Field("size", i.size);
        if (!i.inPlace) j.Field("first_difference", i.firstDifference);
      } else {
        j.Field("error", i.error);
      }
      j.EndObject();
    }
    j.EndArray();
  }
  // "images" and "against" were written while the flash object was still open, so they sit inside
  // it; this closes flash and then the top object.
  j.EndObject().EndObject();
  return j.Text() + "\n";
}

// Writes one line per package file in one of three forms: rejected with its error, in place, or
// not in place with the first differing address. snprintf cuts a line longer than 159 characters.
void PrintImageInFlash(const ImageInFlash& i, std::ostream& out) {
  char line[160];
  if (!i.error.empty()) {
    std::snprintf(line, sizeof line, "  %s: not an image the installer accepts (%s)", i.file.c_str(),
                  i.error.c_str());
  } else if (i.inPlace) {
    std::snprintf(line, sizeof line, "  %s: in place, %u bytes at 0x%08X", i.file.c_str(), unsigned(i.size),
                  unsigned(i.startAddress));
  } else {
    std::snprintf(line, sizeof line, "  %s: not in place (%u bytes at 0x%08X; first difference at 0x%08llX)",
                  i.file.c_str(), unsigned(i.size), unsigned(i.startAddress),
                  static_cast<unsigned long long>(i.firstDifference));
  }
  out << line << "\n";
}

void PrintStatus(const StatusOptions& o, const CameraStatus& s, std::ostream& out) {
  const Profile& p = s.profile;
  char word[16];
  // The firmware word is shown as eight hex digits beside its formatted version, e.g. 0x10203
  // prints as 0x00010203.
  std::snprintf(word, sizeof word, "0x%08x", p.firmware);
  out << "camera    " << o.dir.string() << "\n"
      << "model     " << p.model << "\n"
      << "vendor    " << p.vendor << "\n"
      << "product   " << p.product << "\n"
      << "serial    " << p.serial << "\n"
      << "firmware  " << FormatVersion(p.firmware) << " (" << word << ")\n"
      << "ccsv      " << p.ccsv << "\n"
      << "region    " << p.region << "\n"
      << "battery   " << p.battery << " (" << BatteryVerdict(p.battery) << ")\n"
      << "power     " << (p.externalPower ? "external" : "battery") << "\n"
      << "display   " << (p.lcdOn ? "on" : "off") << "\n"
      << "card      " << (p.cardInserted ? "inserted" : "not inserted") << "\n";
  out << "flash     " << (s.hasFlashFile ? "flash.bin" : "factory contents (no flash.bin yet)") << "\n"
      << "  at 0xFFE00000: " << s.firmwareArea << "\n"
      << "  at 0xFFF00000: " << s.resourceArea << "\n";
  for (const ImageHealth& h : s.images) {
    char line[64];
    // The 64-byte buffer cuts an unusually long area name rather than overflowing.
    std::snprintf(line, sizeof line, "  %s at 0x%08X: ", h.area.c_str(), unsigned(h.address));
    out << line << VerdictName(h.verdict);
    if (h.verdict == ImageHealth::kWhole) {
      // A whole factory image is named "factory image" rather than by its file, and ", version" is
      // added only when a version is known.
      out << " (" << (h.factory ? "factory image" : h.image) << (h.version.empty() ? "" : ", " + h.version) << ")\n";
    } else {
      out << " (" << h.why << ")\n";
    }
  }
  if (s.against) {
    out << "package " << o.against->string() << ":\n";
    if (s.against->empty()) out << "  no image files\n";
    for (const ImageInFlash& i : *s.against) PrintImageInFlash(i, out);
  }
  // An empty card prints "card files: none" on one line.
  out << "card files:" << (s.card.empty() ? " none\n" : "\n");
  for (const CardEntry& e : s.card) {
    // A name on the card may hold control characters: escaped, as the JSON has them.
    out << "  " << qv::EscapeControls(e.path);
    if (!e.folder) out << "  " << e.size;
    if (!e.listed) out << "  (not listed further: card paths end at " << qv::kMaxCardPath << " bytes)";
    out << "\n";
  }
}

}  // namespace

// On a failed gather the error goes to err and nothing to out, and the result is kExitFailed.
// Otherwise prints JSON or text and returns kExitOk.
int Status(const StatusOptions& o, std::ostream& out, std::ostream& err) {
  CameraStatus status;
  std::string error;
  if (!GatherStatus(o, &status, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  if (o.json) {
    out << StatusJson(status);
  } else {
    PrintStatus(o, status, out);
  }
  return kExitOk;
}

}  // namespace vcam
