// The properties a picture carries: what the camera records, and the "key=value" text that
// holds them in the picture's APP9 segment.
#include "vcam/media.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/byteorder.h"
#include "common/fourcc.h"

namespace vcam {
namespace fs = std::filesystem;
using qv::FourCC;

namespace {

// ---- Picture properties -------------------------------------------------------------------------
struct TagInfo {
  const char* name;
  uint32_t type;
  bool fourcc;  // an enumeration whose values are four-character codes, written as text
};
// Only tags listed here are written by FormatPropertyText or accepted by ParsePropertyText.
// Entries of type 8 are handled as text and all others as numbers.
constexpr TagInfo kPictureTags[] = {
    {"ptid", 8, false}, {"imwd", 1, false}, {"imht", 1, false}, {"imcn", 9, true},
    {"smod", 9, false}, {"spre", 9, false}, {"imfg", 1, false}, {"cmpn", 9, false},
    {"eval", 1, false}, {"shut", 1, false}, {"fnum", 1, false}, {"fmtd", 1, false},
    {"zpos", 1, false}, {"wmod", 9, false}, {"wbcr", 3, false}, {"wbcg", 3, false},
    {"wbcb", 3, false},
};


// Only bytes 0x20 to 0x7E pass, so any control or non-ASCII byte makes a value bad.
bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F; });
}

// Accepts only a complete decimal number within int32 range. strtoll skips leading spaces, but any
// trailing character leaves *end non-zero and is rejected. A value too large for long long sets
// errno.
bool ParseInt32(const std::string& text, int32_t* out) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

}  // namespace

// Lists every tag of kPictureTags in table order, with ptid as text and the rest as numbers. The
// product is cut to 31 bytes, the text limit that ParsePropertyText enforces.
std::vector<PictureProperty> PropertiesOf(const PictureFacts& f) {
  std::vector<PictureProperty> out;
  auto num = [&](const char* tag, uint32_t type, int32_t v) { out.push_back({qv::FourCCOf(tag), type, v, {}}); };
  out.push_back({qv::FourCCOf("ptid"), 8, 0, f.product.substr(0, 31)});
  num("imwd", 1, f.width);
  num("imht", 1, f.height);
  // imcn is stored as the four-character code of "JPEG" held in a number. Because its table entry
  // is marked fourcc, FormatPropertyText writes it back as the four characters.
  num("imcn", 9, int32_t(FourCC("JPEG")));
  num("smod", 9, f.smod);
  num("spre", 9, f.spre);
  num("imfg", 1, f.imfg);
  num("cmpn", 9, f.cmpn);
  num("eval", 1, f.eval);
  num("shut", 1, f.shut);
  num("fnum", 1, f.fnum);
  num("fmtd", 1, f.fmtd);
  num("zpos", 1, f.zpos);
  num("wmod", 9, f.wmod);
  num("wbcr", 3, f.wbcr);
  num("wbcg", 3, f.wbcg);
  num("wbcb", 3, f.wbcb);
  return out;
}

// Writes one "tag=value" line, ended by a newline, per property. How the value is written depends
// on the table entry, not on p.type. Properties whose tag is not in kPictureTags are dropped.
std::string FormatPropertyText(const std::vector<PictureProperty>& properties) {
  std::string text;
  for (const PictureProperty& p : properties) {
    const std::string tag = qv::FourCCChars(p.tag);
    const TagInfo* info = nullptr;
    for (const TagInfo& t : kPictureTags)
      if (tag == t.name) info = &t;
    if (!info) continue;
    text += tag + "=";
    if (info->type == 8) text += p.text;
    else if (info->fourcc) text += qv::FourCCChars(uint32_t(p.number));
    else text += std::to_string(p.number);
    text += "\n";
  }
  return text;
}

// Keeps every good line even when it returns false, so callers can still use partial results.
// Unknown keys do not make the result false. For example, "imwd=640\nxxxx=1\nimht=abc" yields only
// imwd = 640 and returns false because of imht.
bool ParsePropertyText(const std::string& text, std::vector<PictureProperty>* out) {
  out->clear();
  bool allGood = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // For a last line with no newline, at becomes size + 1, which ends the loop.
    at = end + 1;
    const size_t eq = line.find('=');
    if (line.empty()) continue;
    // A key must be exactly four characters, so the first '=' must sit at index 4. A line with no
    // '=' counts as malformed.
    if (eq != 4) {
      allGood = false;
      continue;
    }
    const std::string key = line.substr(0, 4), value = line.substr(5);
    const TagInfo* info = nullptr;
    for (const TagInfo& t : kPictureTags)
      if (key == t.name) info = &t;
    if (!info) continue;  // another tool's note
    PictureProperty p{qv::FourCCOf(info->name), info->type, 0, {}};
    bool good = Printable(value);
    if (info->type == 8) {
      good = good && value.size() <= 31;
      p.text = value;
    } else if (info->fourcc) {
      good = good && value.size() == 4;
      // The four characters' code bits are stored in the signed number unchanged.
      if (good) p.number = int32_t(qv::FourCCOf(value.c_str()));
    } else {
      good = good && ParseInt32(value, &p.number);
    }
    if (good) {
      // A later line of the same key replaces the earlier one.
      auto same = std::find_if(out->begin(), out->end(), [&](const PictureProperty& q) { return q.tag == p.tag; });
      if (same != out->end()) *same = p;
      else out->push_back(p);
    }
    allGood = allGood && good;
  }
  return allGood;
}

}  // namespace vcam
