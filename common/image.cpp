/*
 * Builds an update image file in memory and restores its two checksums after edits. BuildImageFile
 * writes the seven header words, pads the header to 64 bytes, appends the image and the tagged
 * trailer, and closes with 'DONE' and the file checksum. Reseal recomputes the same two sums over
 * an existing file.
 */
#include "common/image.h"

#include <algorithm>
#include <cstring>

#include "common/byteorder.h"

namespace fwpkg {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  qv::PutBE32(b, v);
  out.insert(out.end(), b, b + 4);
}

void PutNumberTag(std::vector<uint8_t>& out, uint32_t tag, uint32_t v) {
  Put32(out, tag);
  Put32(out, v);
}

void PutTextTag(std::vector<uint8_t>& out, uint32_t tag, const std::string& text) {
  Put32(out, tag);
  uint8_t field[32] = {};
  // At most 31 bytes are copied into the zero-filled field, so a longer text is cut and at least
  // one zero byte always ends it.
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), 31));
  out.insert(out.end(), field, field + 32);
}

}  // namespace

uint32_t Checksum(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  // A plain byte sum that wraps modulo 2^32; a length of zero gives 0.
  for (size_t i = 0; i < length; ++i) sum += bytes[i];
  return sum;
}

std::vector<uint8_t> BuildImageFile(const ImageSpec& spec) {
  const uint32_t size = uint32_t(spec.image.size());
  std::vector<uint8_t> out;
  out.reserve(64 + size + 256);
  Put32(out, spec.fileType);
  Put32(out, 64);
  Put32(out, 64 + size);
  Put32(out, Checksum(spec.image.data(), size));
  Put32(out, spec.startAddress);
  Put32(out, spec.startAddress + size - 1);
  Put32(out, spec.baseAddress);
  out.resize(64, 0);
  out.insert(out.end(), spec.image.begin(), spec.image.end());
  PutNumberTag(out, qv::FourCC("fwrv"), spec.fwrv);
  PutNumberTag(out, qv::FourCC("ccsv"), spec.ccsv);
  PutNumberTag(out, qv::FourCC("rgnc"), spec.rgnc);
  PutNumberTag(out, qv::FourCC("INSV"), spec.insv);
  PutTextTag(out, qv::FourCC("vdid"), spec.vdid);
  PutTextTag(out, qv::FourCC("ptid"), spec.ptid);
  PutNumberTag(out, qv::FourCC("SNMN"), spec.snMin);
  PutNumberTag(out, qv::FourCC("SNMX"), spec.snMax);
  if (!spec.designation.empty()) PutTextTag(out, qv::FourCC("DBUG"), spec.designation);
  Put32(out, qv::FourCC("DONE"));
  // The sum covers every byte written so far, the 'DONE' tag included, which is the whole file
  // less its last four bytes.
  Put32(out, Checksum(out.data(), out.size()));
  return out;
}

void Reseal(std::vector<uint8_t>& file, bool imageChecksum, bool fileChecksum) {
  if (file.size() < 68) return;
  if (imageChecksum) {
    // The trailer offset is clamped to the file's size so the sum never reads past the end; an
    // offset below 64 leaves the image checksum as it is.
    const uint32_t trailer = std::min<uint32_t>(qv::GetBE32(&file[8]), uint32_t(file.size()));
    if (trailer >= 64) qv::PutBE32(&file[12], Checksum(&file[64], trailer - 64));
  }
  // Runs after the image checksum is rewritten, because the header's bytes count toward the file
  // checksum.
  if (fileChecksum) qv::PutBE32(&file[file.size() - 4], Checksum(file.data(), file.size() - 4));
}

}  // namespace fwpkg
