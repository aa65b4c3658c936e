/*
 * Checks an update image file the way the installer would and reports what it finds. InspectFile
 * reads the file, decodes the header, walks the trailer records up to 'DONE', works out the
 * sectors the install erases and then judges the image's placement. Each step adds to one
 * ImageReport, whose errors mean the installer refuses the file and whose warnings do not.
 * CrossCheck then compares the reports of a package's files in pairs, and ReportText and
 * ReportJson render them.
 */
#include "common/inspect.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/byteorder.h"
#include "common/flash_map.h"
#include "common/fourcc.h"
#include "common/image.h"
#include "common/json.h"

namespace fwpkg {

namespace {

// Reading stops once the file grows past this, so an oversized input is refused without being read
// whole.
constexpr uint64_t kMaxFile = 64ull << 20;

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Quotes stay as they are because the reports put their own quotes around each tag; bytes that are
// not printable still show as \xNN, so the text equals "DONE" only for that exact code.
std::string TagText(uint32_t tag) { return qv::FourCCText(tag, qv::FourCCQuotes::kAsIs); }

// The number of value bytes after a tag's four; -1 for a tag the trailer does not know, whose
// length, and so where the next record starts, cannot be found.
int TagLength(uint32_t tag) {
  switch (tag) {
    case qv::FourCC("fwrv"): case qv::FourCC("ccsv"): case qv::FourCC("rgnc"): case qv::FourCC("INSV"):
    case qv::FourCC("SNMN"): case qv::FourCC("SNMX"): case qv::FourCC("DONE"):
      return 4;
    case qv::FourCC("vdid"): case qv::FourCC("ptid"): case qv::FourCC("DBUG"):
      return 32;
    default:
      return -1;
  }
}


// Each byte prints in hex, the lowest one appended to the third with no dot and left out when
// zero: 0x01000500 gives "1.0.5", 0x01020304 gives "1.2.34".
std::string Version(uint32_t v) {
  char b[24];
  if (v & 0xFF) {
    std::snprintf(b, sizeof b, "%x.%x.%x%x", v >> 24, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
  } else {
    std::snprintf(b, sizeof b, "%x.%x.%x", v >> 24, v >> 16 & 0xFF, v >> 8 & 0xFF);
  }
  return b;
}

std::string Lower(std::string s) {
  // The cast keeps a byte above 0x7F from reaching tolower as a negative value.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where the image goes and what the installer's own arithmetic does to the flash around it.
void CheckPlacement(ImageReport& r, const std::string& path) {
  // The role a file plays in a package follows from its name (qvNNNvvv.bin, rsNNNvvv.bin).
  const std::string name = Lower(std::filesystem::path(path).filename().string());
  // rfind at position 0 is a prefix test; any other name gives role 0, and then no type check is
  // made.
  const uint32_t role = name.rfind("qv", 0) == 0 ? kTypeCode : name.rfind("rs", 0) == 0 ? kTypeRsrc : 0;
  // Only a known file type is compared; any other type was already an error in ReadHeader.
  if (role != 0 && (r.fileType == kTypeCode || r.fileType == kTypeRsrc) && r.fileType != role) {
    r.warnings.push_back("file type " + TagText(r.fileType) + " does not match its name: " + name +
                         " is the package's " + (role == kTypeCode ? "firmware" : "resource") +
                         " image, which is of type " + TagText(role));
  }
  if (r.imageSize >= 0x100000) return;  // refused already; the figures below would mean nothing
  // In 64 bits so that an image running past 0xFFFFFFFF shows as an end above 2^32 instead of
  // wrapping to a small address.
  const uint64_t end = uint64_t(r.startAddress) + r.imageSize;  // one past the last byte
  if (r.startAddress < kFlashBase || end > 0x100000000ull) {
    r.errors.push_back("the image (" + Hex(r.startAddress) + " to " + Hex(uint32_t(end - 1)) +
                       ") does not lie wholly inside the flash (0xFFE00000 to 0xFFFFFFFF)");
    return;
  }
  // No return here, so the placement checks below still report on an image with an odd start.
  if (r.startAddress & 1) {
    r.errors.push_back("start address " + Hex(r.startAddress) +
                       " is odd: the flash is programmed in 16-bit words from even addresses");
  }
  // A size of zero comes from an end address one below the start.
  if (r.imageSize == 0) {
    r.warnings.push_back("the image has zero bytes: the installer erases a sector and programs nothing");
    return;
  }
  // The installer's own rule (common/flash_map.h): it counts 64 KiB sectors from the base address
  // and includes the header's bytes in the length.
  const qv::ImagePlacement p =
      qv::PlaceImage(r.startAddress, r.endAddress, r.baseAddress, r.trailerOffset);
  const std::string range = "the image (" + Hex(r.startAddress) + " to " + Hex(uint32_t(end - 1)) + ")";
  const std::string boot =
      "the boot sectors (sectors 31 to 34, from " + Hex(qv::kBootSectorsAddress) + ")";
  if (p.imageInBootSectors) {
    r.errors.push_back(range + " reaches " + boot +
                       ", which the installer never erases or programs");
    return;
  }
  if (p.eraseInBootSectors) {
    // The sector named is the last one the erase reaches, first + count - 1 with a count of 0 read
    // as 1: first 30 and count 2 name sector 31.
    r.errors.push_back(
        "the installer's erase for it reaches " +
        (p.wholeChip
             ? std::string("past sector 34 (a chip erase)")
             : "sector " + std::to_string(p.sectors.first + std::max(p.sectors.count, 1u) - 1)) +
        ", and so " + boot);
    return;
  }
  if (p.sectors.count == 0) {  // only a file whose trailer offset is 0 gets here
    r.errors.push_back(range + " lies outside the sectors the installer erases for it (none)");
    return;
  }
  // Example: base 0xFFD00000 and start 0xFFE00000 give an offset of 0x100000, so the erase starts
  // at sector 16 (0xFFF00000), above the image's first byte.
  if (p.outsideErase) {
    r.errors.push_back(range + " lies outside the sectors the installer erases for it (" +
                       Hex(uint32_t(p.erasedFrom)) + " to " + Hex(uint32_t(p.erasedEnd - 1)) +
                       "): programming over old contents fails");
    return;
  }
  // Past here the installer's sector numbers match the flash's, so the erase can be compared with
  // the image's own sectors.
  if (r.baseAddress != kFlashBase) return;  // warned above
  // end - 1 is at least kFlashBase here, so SectorOf cannot give -1.
  const uint32_t lastCovered = uint32_t(qv::SectorOf(uint32_t(end - 1)));
  // r.erase is filled by InspectFile before this runs. Example: start 0xFFE00000 with 0x10000
  // image bytes gives a trailer offset of 0x10040, so the erase covers sectors 0 and 1 while the
  // image ends in sector 0, and sector 1 is warned about.
  for (uint32_t s : r.erase.sectors) {
    if (s > lastCovered) {
      r.warnings.push_back("the installer erases sector " + std::to_string(s) + " (" +
                           Hex(qv::SectorAddress(s)) +
                           ") past the image's end: it counts the 64 header bytes into the image" +
                           (r.imageSize % 0x10000 == 0 ? ", a whole number of 64 KiB" : ""));
    }
  }
}

}  // namespace

SectorRange SectorsFor(uint32_t startAddress, uint32_t baseAddress, uint32_t length) {
  SectorRange r;
  const qv::ImageSectors sectors = qv::SectorsOfImage(startAddress, baseAddress, length);
  r.first = sectors.first;
  r.count = sectors.count;
  // Counting by s - first keeps first + count from overflowing. A number past 34 ends the list and
  // marks a chip erase: first 30 and count 6 list 30 to 34 and then the chip erase; a first above
  // 34 lists nothing.
  for (uint32_t s = r.first; s - r.first < r.count; ++s) {
    if (s > qv::kLastSector) {
      r.chipErase = true;
      break;
    }
    r.sectors.push_back(s);
  }
  return r;
}

namespace {

// The whole file, when it is a regular file of at most 64 MiB that holds a header's bytes at least;
// *fileSize is its size once it was read.
bool ReadImageFile(const std::string& path, std::vector<uint8_t>* f, uint64_t* fileSize,
                   std::string* error) {
  // With an error_code, status does not throw; a missing file has no type, passes both checks
  // below and fails at the open.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) {
    *error = path + ": is a folder, not an image file";
    return false;
  }
  // A pipe or a device is never opened: it could block or never end.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    *error = path + ": is not a regular file (a pipe, a device or a socket), not an image file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  char buffer[65536];
  // The last read comes up short and sets failbit, but gcount still holds its bytes, so the tail
  // is kept before the loop ends.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    f->insert(f->end(), buffer, buffer + in.gcount());
    // Checked after each chunk, so at most one 64 KiB buffer beyond the limit is read.
    if (f->size() > kMaxFile) {
      *error = path + ": larger than 64 MiB, not an image file";
      return false;
    }
  }
  *fileSize = f->size();
  if (f->size() < 64) {
    *error = path + ": truncated header (" + std::to_string(f->size()) + " of 64 bytes)";
    return false;
  }
  return true;
}

// The header's fields and the checks the installer makes on them, the image checksum among them.
void ReadHeader(ImageReport& r, const std::vector<uint8_t>& f) {
  const uint8_t* h = f.data();
  r.fileType = qv::GetBE32(h);
  r.headerSize = qv::GetBE32(h + 4);
  r.trailerOffset = qv::GetBE32(h + 8);
  r.imageChecksum = qv::GetBE32(h + 12);
  r.startAddress = qv::GetBE32(h + 16);
  r.endAddress = qv::GetBE32(h + 20);
  r.baseAddress = qv::GetBE32(h + 24);
  // Computed modulo 2^32: an end one below the start gives 0, and an end further below wraps to a
  // size that the checks below compare with the trailer offset.
  r.imageSize = r.endAddress - r.startAddress + 1;

  if (r.fileType != kTypeCode && r.fileType != kTypeRsrc) {
    r.errors.push_back("file type " + TagText(r.fileType) + " is neither 'CODE' nor 'RSRC'");
  }
  if (r.headerSize != 64) r.errors.push_back("header size " + std::to_string(r.headerSize) + " is not 64");
  // The image checksum is computed only when the bytes from headerSize to trailerOffset lie in the
  // file; otherwise imageChecksumComputed stays empty and the reports show "-".
  if (r.trailerOffset < r.headerSize || r.trailerOffset > f.size()) {
    r.errors.push_back("trailer offset " + Hex(r.trailerOffset) + " lies outside the file");
  } else if (r.headerSize <= f.size()) {
    r.imageChecksumComputed = Checksum(h + r.headerSize, r.trailerOffset - r.headerSize);
    if (*r.imageChecksumComputed != r.imageChecksum) r.errors.push_back("image checksum does not match");
  }
  if (r.imageSize >= 0x100000) r.errors.push_back("image size is not less than 0x100000 bytes");
  // When trailerOffset is below headerSize this difference wraps, but that case was already an
  // error above.
  if (r.imageSize != r.trailerOffset - r.headerSize) {
    r.errors.push_back("image size does not match trailer offset - header size");
  }
  if (r.baseAddress != kFlashBase) {
    r.warnings.push_back("base address " + Hex(r.baseAddress) +
                         " is not 0xFFE00000: the installer still numbers sectors from 0xFFE00000,"
                         " so it would erase sectors that do not hold this image");
  }
}

// One trailer record at offset at, added to the report; the offset after it, or nothing when the
// trailer cannot be read past it (the reason is in the errors).
std::optional<uint64_t> ReadTrailerRecord(ImageReport& r, const std::vector<uint8_t>& f,
                                          uint64_t at) {
  // The caller has checked that the four tag bytes lie inside the file.
  const uint32_t tag = qv::GetBE32(f.data() + at);
  TrailerRecord rec;
  rec.offset = uint32_t(at);
  rec.tag = TagText(tag);
  const int length = TagLength(tag);
  rec.known = length > 0;
  // The unknown record is kept, marked not known, so the reports show where the walk stopped.
  if (length < 0) {
    r.trailer.push_back(rec);
    r.errors.push_back("unknown tag '" + rec.tag + "' at offset " + std::to_string(at) +
                       ": the trailer cannot be read past it");
    return std::nullopt;
  }
  if (at + 4 + uint64_t(length) > f.size()) {
    r.trailer.push_back(rec);
    r.errors.push_back("tag '" + rec.tag + "' runs past the end of the file");
    return std::nullopt;
  }
  const uint8_t* data = f.data() + at + 4;
  if (length == 4) {
    rec.number = qv::GetBE32(data);
  } else {
    // The text ends at its first zero byte; without one, all 32 bytes are kept and the record is
    // marked as not ending.
    const void* end = std::memchr(data, 0, 32);
    rec.textEnds = end != nullptr;
    rec.text.assign(reinterpret_cast<const char*>(data),
                    end ? static_cast<const uint8_t*>(end) - data : 32);
    if (!rec.textEnds)
      r.errors.push_back("text of tag '" + rec.tag + "' does not end inside its 32 bytes");
  }
  r.trailer.push_back(rec);
  return at + 4 + uint64_t(length);
}

// The trailer, in file order, as far as it can be read (not at all after a header error), and
// the file checksum.
void ReadTrailer(ImageReport& r, const std::vector<uint8_t>& f) {
  bool done = false;
  // The walk runs only while there are no errors, so any header error leaves the trailer unread
  // and each record error stops it; warnings do not.
  for (uint64_t at = r.trailerOffset; r.errors.empty();) {
    if (at + 4 > f.size()) {
      // Reaching the file's end exactly between records is not an error here; the missing 'DONE'
      // is reported below.
      if (at != f.size()) r.errors.push_back("trailer ends inside a tag at offset " + std::to_string(at));
      break;
    }
    const std::optional<uint64_t> next = ReadTrailerRecord(r, f, at);
    if (!next) break;
    at = *next;
    if (r.trailer.back().tag == "DONE") {
      done = true;
      // The 'DONE' record's number is the stored file checksum.
      r.fileChecksumStored = r.trailer.back().number;
      if (at != f.size())
        r.errors.push_back(std::to_string(f.size() - at) + " bytes follow the 'DONE' record");
      break;
    }
  }
  if (!done && r.errors.empty()) r.errors.push_back("'DONE' tag not found");
  // The file holds at least 64 bytes, so size - 4 cannot wrap; the sum is taken even when no
  // 'DONE' was found.
  r.fileChecksumComputed = Checksum(f.data(), f.size() - 4);
  if (done && r.fileChecksumStored != r.fileChecksumComputed) {
    r.errors.push_back("file checksum does not match");
  }
}

}  // namespace

bool InspectFile(const std::string& path, ImageReport* report, std::string* error) {
  ImageReport& r = *report;
  // The report is reset first. False comes only when the file cannot be read, with the reason in
  // error; a malformed file gives true, its faults in the report's errors.
  r = ImageReport{};
  r.file = path;
  std::vector<uint8_t> f;
  if (!ReadImageFile(path, &f, &r.fileSize, error)) return false;
  ReadHeader(r, f);
  ReadTrailer(r, f);
  // Must come before CheckPlacement, which compares these sectors with the image's last sector; it
  // is computed even after header errors.
  r.erase = SectorsFor(r.startAddress, r.baseAddress, r.trailerOffset);
  if (r.erase.chipErase) {
    r.warnings.push_back("the range reaches past sector 34: the installer erases the whole chip");
  }
  CheckPlacement(r, path);
  return true;
}

void CrossCheck(std::vector<ImageReport>& reports) {
  for (size_t i = 0; i < reports.size(); ++i) {
    for (size_t j = i + 1; j < reports.size(); ++j) {
      ImageReport& a = reports[i];
      ImageReport& b = reports[j];
      // Each unordered pair is checked once; files of the same type, or with an empty image, are
      // skipped.
      if (a.fileType == b.fileType || a.imageSize == 0 || b.imageSize == 0) continue;
      // Half-open ranges in 64 bits: 0xFFE00000 with 0x10000 bytes ends at 0xFFE10000, and an
      // image from 0xFFE0F000 overlaps it.
      const uint64_t a0 = a.startAddress, a1 = a0 + a.imageSize, b0 = b.startAddress, b1 = b0 + b.imageSize;
      if (a0 < b1 && b0 < a1) {  // the later image would overwrite the earlier one
        a.errors.push_back("its flash range overlaps " + b.file);
        b.errors.push_back("its flash range overlaps " + a.file);
        continue;
      }
      // The resource image is installed second: its erase must spare every byte of the firmware.
      ImageReport& firmware = a.fileType == kTypeCode ? a : b;
      ImageReport& resources = a.fileType == kTypeCode ? b : a;
      // Skipped when either type is neither 'CODE' nor 'RSRC', or when the resource image erases
      // the whole chip, which InspectFile already warned about.
      if (firmware.fileType != kTypeCode || resources.fileType != kTypeRsrc || resources.erase.chipErase) continue;
      const uint64_t f0 = firmware.startAddress, f1 = f0 + firmware.imageSize;
      for (uint32_t s : resources.erase.sectors) {
        // SectorsFor lists only numbers up to 34, so indexing the map stays in range.
        const uint64_t s0 = qv::kFlashSectors[s].address;
        const uint64_t s1 = s0 + qv::kFlashSectors[s].bytes;
        if (s0 < f1 && f0 < s1) {
          const std::string sector = "sector " + std::to_string(s) + " (" + Hex(uint32_t(s0)) + ")";
          firmware.errors.push_back("its flash range overlaps " + sector + ", which the installer erases for " +
                                    resources.file + " after this image is in place");
          resources.errors.push_back("the installer's erase of " + sector + " for it wipes part of " +
                                     firmware.file + ", whose flash range overlaps it");
          // One erased sector per pair is reported; later sectors are not checked.
          break;
        }
      }
    }
  }
}

std::string ReportText(const ImageReport& r) {
  std::ostringstream o;
  // An empty sum prints as "-".
  auto sum = [](const std::optional<uint32_t>& v) { return v ? Hex(*v) : std::string("-"); };
  o << r.file << " (" << r.fileSize << " bytes)\n"
    << "  file type       " << TagText(r.fileType) << "\n"
    << "  header size     " << r.headerSize << "\n"
    << "  trailer offset  " << Hex(r.trailerOffset) << "\n"
    << "  image checksum  " << Hex(r.imageChecksum) << " stored, " << sum(r.imageChecksumComputed) << " computed\n"
    << "  start address   " << Hex(r.startAddress) << "\n"
    << "  end address     " << Hex(r.endAddress) << "\n"
    << "  base address    " << Hex(r.baseAddress) << "\n"
    << "  image size      " << r.imageSize << " bytes\n"
    << "  trailer:\n";
  for (const TrailerRecord& t : r.trailer) {
    o << "    @" << t.offset << "  '" << t.tag << "'  ";
    // Text tags print quoted and marked when no zero ended them; 'fwrv' and 'INSV' add the version
    // form, every other known number its decimal value.
    if (!t.known) {
      o << "(unknown)";
    } else if (t.tag == "vdid" || t.tag == "ptid" || t.tag == "DBUG") {
      o << '"' << t.text << '"' << (t.textEnds ? "" : " (no end)");
    } else if (t.tag == "fwrv" || t.tag == "INSV") {
      o << Hex(t.number) << " (" << Version(t.number) << ")";
    } else {
      o << Hex(t.number) << " (" << t.number << ")";
    }
    o << "\n";
  }
  o << "  file checksum   " << sum(r.fileChecksumStored) << " stored, " << sum(r.fileChecksumComputed) << " computed\n"
    << "  erases          first sector " << r.erase.first << ", " << r.erase.count << " sector(s):";
  for (uint32_t s : r.erase.sectors) o << " " << s;
  if (r.erase.chipErase) o << " then the whole chip";
  o << "\n";
  for (const std::string& e : r.errors) o << "  error: " << e << "\n";
  for (const std::string& w : r.warnings) o << "  warning: " << w << "\n";
  // Only errors decide the verdict; warnings never change it.
  o << "  verdict: " << (r.errors.empty() ? "well formed" : "refused by the installer") << "\n";
  return o.str();
}

std::string ReportJson(const std::vector<ImageReport>& reports) {
  qv::JsonWriter j;
  j.BeginObject().Key("files").BeginArray();
  for (const ImageReport& r : reports) {
    j.BeginObject().Field("file", r.file).Field("fileSize", r.fileSize);
    j.Key("header")
        .BeginObject()
        .Field("fileType", TagText(r.fileType))
        .Field("headerSize", r.headerSize)
        .Field("trailerOffset", r.trailerOffset)
        .Field("imageChecksum", r.imageChecksum)
        .Field("startAddress", r.startAddress)
        .Field("endAddress", r.endAddress)
        .Field("baseAddress", r.baseAddress)
        .EndObject();
    j.Field("imageSize", r.imageSize)
        .Field("imageChecksumComputed", r.imageChecksumComputed)
        .Field("fileChecksumStored", r.fileChecksumStored)
        .Field("fileChecksumComputed", r.fileChecksumComputed);
    j.Key("trailer").BeginArray();
    for (const TrailerRecord& t : r.trailer) {
      j.BeginObject().Field("offset", t.offset).Field("tag", t.tag).Field("known", t.known);
      // An unknown record carries only its offset, tag and known flag; a known text tag gives its
      // text and whether it ended, any other known tag its number.
      if (t.known && (t.tag == "vdid" || t.tag == "ptid" || t.tag == "DBUG")) {
        j.Field("text", t.text).Field("textEnds", t.textEnds);
      } else if (t.known) {
        j.Field("value", t.number);
      }
      j.EndObject();
    }
    j.EndArray();
    j.Key("erase").BeginObject().Field("firstSector", r.erase.first).Field("sectorCount", r.erase.count);
    j.Key("sectors").BeginArray();
    for (uint32_t sector : r.erase.sectors) {
      j.BeginObject()
          .Field("sector", sector)
          .Field("address", qv::SectorAddress(sector))
          .EndObject();
    }
    j.EndArray().Field("chipErase", r.erase.chipErase).EndObject();
    // 'accepted' is the JSON form of the text report's verdict.
    j.Field("errors", r.errors).Field("warnings", r.warnings).Field("accepted", r.errors.empty());
    j.EndObject();
  }
  j.EndArray().EndObject();
  return j.Text() + "\n";
}

}  // namespace fwpkg
