// The card's plan and its pictures: folders, picture sizes and numbers, and the files written
// whole or not at all.
#include "common/text_case.h"
#include "vcam/media.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "common/card_path.h"

namespace vcam {
namespace fs = std::filesystem;

namespace {

// Puts a new file on the card, never over one that is there: the bytes go to a temporary file
// beside it, which is flushed and then linked under its name (which fails when the name is
// taken, by a file or by a link), so the file appears whole or not at all.
bool WriteNewFile(const fs::path& file, const std::vector<uint8_t>& bytes, std::string* error) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = file.string() + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    put += size_t(w);
  }
  const bool written = put == bytes.size() && ::fsync(fd) == 0;
  const int why = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    *error = file.string() + ": cannot be written: " + std::strerror(why);
    return false;
  }
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  const int linkWhy = errno;
  ::unlink(temp.c_str());
  if (!linked) {
    *error = file.string() + (linkWhy == EEXIST ? ": already on the card; not overwritten"
                                                : ": cannot be written: " + std::string(std::strerror(linkWhy)));
    return false;
  }
  return true;
}

// Sets a file's times to a local date and time, so that the card's listings show it.
void SetFileTime(const fs::path& file, std::tm taken) {
  taken.tm_isdst = -1;
  const time_t t = mktime(&taken);
  if (t == time_t(-1)) return;
  timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// ---- The card -----------------------------------------------------------------------------------
std::string OrdinaryFolder(const std::string& model) {
  return model == "qv460" ? "DCIM/100QV460/" : "DCIM/100QV410/";
}

std::string NewTimeLapseFolder(const fs::path& cardDir) {
  std::set<std::string> taken;
  std::error_code ec;
  for (auto it = fs::directory_iterator(cardDir / "DCIM", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    taken.insert(qv::UpperAscii(it->path().filename().string()));
  }
  for (int n = 101; n <= 999999; ++n) {
    const std::string name = "TL" + std::to_string(n);
    if (!taken.count(name)) return "DCIM/" + name + "/";
  }
  return {};
}

std::vector<PictureSize> PictureSizes(const std::string& model) {
  if (model == "qv460") return {{1536, 1024}, {1152, 768}, {768, 512}};
  return {{1152, 864}, {640, 480}};
}

int HighestPictureNumber(const fs::path& cardDir) {
  int highest = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(cardDir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 12) continue;
    const std::string upper = qv::UpperAscii(name);
    if (upper.compare(0, 4, "CIMG") != 0 || upper.compare(8, 4, ".JPG") != 0) continue;
    if (!std::all_of(upper.begin() + 4, upper.begin() + 8, [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
    highest = std::max(highest, std::atoi(upper.substr(4, 4).c_str()));
  }
  return highest;
}

std::string WritePicture(const fs::path& cardDir, const NewPicture& p, std::string* error) {
  char name[16];
  std::snprintf(name, sizeof name, "CIMG%04d", std::clamp(p.number, 0, 9999));
  // The one card-path rule: no symbolic link on the way (a folder linked out of the card would
  // take the picture with it), and the folders made are checked again once they are there.
  const fs::path folder = qv::CardHostPath(cardDir, p.folder);
  if (folder.empty()) {
    *error = (cardDir / p.folder).string() +
             ": a symbolic link on the way; pictures are written only into the card's own folders";
    return {};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || qv::CardHostPath(cardDir, p.folder) != folder ||
      !fs::is_directory(fs::symlink_status(folder, ec))) {
    *error = folder.string() + ": cannot be created as a folder of the card" +
             (ec ? ": " + ec.message() : std::string());
    return {};
  }
  // Both names must be free before anything is written, so that no picture lacks its clip.
  for (const char* ext : {".JPG", ".WAV"}) {
    const fs::path taken = folder / (std::string(name) + ext);
    if ((p.soundSeconds > 0 || std::strcmp(ext, ".JPG") == 0) && fs::exists(fs::symlink_status(taken, ec))) {
      *error = taken.string() + ": already on the card; not overwritten";
      return {};
    }
  }
  const std::vector<uint8_t> rgb = DrawTestPattern(p.facts.width, p.facts.height, p.number, p.facts.taken);
  std::vector<uint8_t> jpeg;
  const std::string text = "taken=" + FormatTaken(p.facts.taken) + "\n" + FormatPropertyText(PropertiesOf(p.facts));
  if (!EncodeJpeg(rgb.data(), p.facts.width, p.facts.height, text, JpegOptions{}, &jpeg, error)) return {};
  const fs::path file = folder / (std::string(name) + ".JPG");
  if (!WriteNewFile(file, jpeg, error)) return {};
  SetFileTime(file, p.facts.taken);
  if (p.soundSeconds > 0) {
    const std::vector<int16_t> tone = MakeChirp(p.soundSeconds);
    const fs::path clip = folder / (std::string(name) + ".WAV");
    if (!WriteNewFile(clip, MakeClipWav(EncodeImaAdpcm(tone)), error)) return {};
    SetFileTime(clip, p.facts.taken);
  }
  return p.folder + name + ".JPG";
}

PictureFacts FactsOfCapture(const std::string& model, const std::string& product, const std::tm& taken,
                            PictureSize size) {
  PictureFacts f;
  f.product = product;
  f.taken = taken;
  f.width = size.width;
  f.height = size.height;
  (void)model;
  return f;
}

std::vector<NewPicture> PlanCard(const std::string& model, const std::string& product, int count) {
  const std::vector<PictureSize> sizes = PictureSizes(model);
  // Raw zoom positions as each model's lens reports them, listed and in between.
  static const int32_t kZoom111[] = {100, 120, 140, 180, 200, 117, 176};
  static const int32_t kZoom110[] = {100, 140, 160, 200, 229, 260, 300};
  static const int32_t kWhiteModes[] = {1, 3, 6, 9, 11};
  static const int32_t kApertures[] = {280, 400, 560, 800};
  std::vector<NewPicture> plan;
  std::tm start{};
  start.tm_year = 2024 - 1900;
  start.tm_mon = 4;
  start.tm_mday = 10;
  start.tm_hour = 9;
  for (int i = 1; i <= count; ++i) {
    NewPicture p;
    p.number = i;
    const bool burst = count >= 7 && i >= 5 && i <= 7;
    const bool timeLapse = count >= 9 && (i == 8 || i == 9);
    p.folder = burst ? kBurstFolder : timeLapse ? kTimeLapseFolder : OrdinaryFolder(model);
    // Every picture 47 minutes after the one before; a burst's a second apart, a time lapse's a
    // minute apart.
    std::tm taken = start;
    if (burst) taken.tm_min += 4 * 47, taken.tm_sec += i - 5;
    else if (timeLapse) taken.tm_min += 7 * 47 + (i - 8);
    else taken.tm_min += (i - 1) * 47;
    taken.tm_isdst = -1;
    std::tm normal = taken;
    timegm(&normal);  // normalise the fields without the host's time zone
    PictureSize size = burst ? sizes.back() : sizes[size_t(i - 1) % sizes.size()];
    if (!burst && !timeLapse && i % 5 == 3) std::swap(size.width, size.height);
    PictureFacts f = FactsOfCapture(model, product, normal, size);
    f.zpos = model == "qv460" ? kZoom110[size_t(i) % 7] : kZoom111[size_t(i) % 7];
    f.wmod = kWhiteModes[size_t(i) % 5];
    f.wbcr = 16384 + (i % 3) * 1638;
    f.wbcb = 16384 - (i % 3) * 1638;
    f.fnum = kApertures[size_t(i) % 4];
    f.shut = 1000000 * (1 + i % 8);
    f.eval = (i % 5 - 2) * 100;  // exposure -2..2, in hundredths as the camera records it
    f.smod = 1 + i % 3;
    f.spre = i % 6 == 0 ? 1 : 0;
    p.facts = f;
    p.soundSeconds = !burst && !timeLapse && i % 4 == 2 ? 1 + (i / 4) % 3 : 0;
    plan.push_back(p);
  }
  return plan;
}

}  // namespace vcam
