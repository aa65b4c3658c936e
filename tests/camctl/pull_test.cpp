// camctl pull and rm against `vcam serve` in another process over a pseudo-terminal: a card of
// twelve pictures (two with clips) fetched byte-exact with the pictures' dates, a second run that
// fetches nothing, a run cut half way by the camera going away and the run that finishes it,
// --delete that removes only what is on disk whole, and rm's removals and refusals.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "camctl/camctl_run.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/controls/controls.h"
#include "fwloader/controls_fixture.h"
#include "fwloader/session/camera_session.h"
#include "tools/camctl/camctl.h"
#include "tools/camctl/text.h"

namespace {

namespace fs = std::filesystem;
using camctltest::Files;
using camctltest::Outcome;
using controlstest::ReadFile;

class CamctlPull : public controlstest::ServedCamera {
 protected:
  void SetUp() override {
    ServedCamera::SetUp();
    fs::remove_all(dir_ / "cam");
    std::vector<std::string> args = {"vcam", "create", (dir_ / "cam").string(), "--model", "qv410", "--pictures", "12"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(vcam::Main(int(argv.size()), argv.data(), in, out, err), 0) << err.str();
    card_ = dir_ / "cam" / "card";
    out_ = dir_ / "out";
    Serve();
  }

  void Serve() {
    Start({"--serial"});
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  }

  // vcam's command line on the camera folder: "pictures", "{cam}", "--add", "3".
  void Vcam(std::vector<std::string> args) {
    for (std::string& a : args)
      if (a == "{cam}") a = (dir_ / "cam").string();
    args.insert(args.begin(), "vcam");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(vcam::Main(int(argv.size()), argv.data(), in, out, err), 0) << err.str();
  }

  Outcome Camctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "COM3"});
    return camctltest::RunCamctl(std::move(args));
  }

  // A whole-number field of the JSON summary.
  static long Field(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atol(json.c_str() + at + key.size() + 4);
  }

  fs::path out_;
};

TEST_F(CamctlPull, FetchesEveryPictureAndClipByteExactWithItsDateAndThenNothing) {
  const std::map<std::string, std::string> card = Files(card_);
  ASSERT_EQ(card.size(), 14u) << "twelve pictures, two clips";
  const Outcome pull = Camctl({"--json", "pull", out_.string()});
  ASSERT_EQ(pull.code, 0) << pull.err << pull.out;
  EXPECT_EQ(Field(pull.out, "files"), 14) << pull.out;
  EXPECT_EQ(Files(out_), card);
  // The camera dates its files by their modification times; each fetched file bears its picture's.
  for (const auto& [name, bytes] : card) {
    SCOPED_TRACE(name);
    fs::path picture = card_ / name;
    picture.replace_extension(".JPG");
    struct stat onCard, fetched;
    ASSERT_EQ(::stat(picture.c_str(), &onCard), 0);
    ASSERT_EQ(::stat((out_ / name).c_str(), &fetched), 0);
    EXPECT_EQ(fetched.st_mtime, onCard.st_mtime);
  }

  const Outcome again = Camctl({"--json", "pull", out_.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(Field(again.out, "files"), 0) << again.out;
  EXPECT_EQ(Field(again.out, "skipped"), 14) << again.out;

  // --flat puts every file in DIR itself; --folder and --dry-run tell without fetching.
  const Outcome dry = Camctl({"--json", "pull", (dir_ / "flat").string(), "--flat", "--folder", "br101", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(Field(dry.out, "files"), 3) << dry.out;
  EXPECT_FALSE(fs::exists(dir_ / "flat"));
  ASSERT_EQ(Camctl({"pull", (dir_ / "flat").string(), "--flat"}).code, 0);
  EXPECT_EQ(ReadFile(dir_ / "flat" / "CIMG0005.JPG"), card.at("DCIM/BR101/CIMG0005.JPG"));
  EXPECT_EQ(ReadFile(dir_ / "flat" / "CIMG0010.WAV"), card.at("DCIM/100QV410/CIMG0010.WAV"));
}

// The camera goes away half way: what is on disk is whole, nothing partial stands under a final
// name, nothing is removed although --delete was asked, and the next run fetches exactly the rest.
TEST_F(CamctlPull, ARunCutHalfWayLeavesOnlyWholeFilesAndTheNextFetchesExactlyTheRest) {
  // The fourth file is large enough (8 MB, about a second on the line) to be cut in transfer.
  std::ofstream(card_ / "DCIM/100QV410/CIMG0003.JPG", std::ios::app | std::ios::binary) << std::string(8 << 20, 'x');
  const std::map<std::string, std::string> card = Files(card_);
  // A writer killed earlier left its temporary file; its process is gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path stale = out_ / "DCIM/100QV410" / (".CIMG0001.JPG." + std::to_string(gone) + "-0-1.tmp");
  fs::create_directories(stale.parent_path());
  std::ofstream(stale) << "half a picture";

  std::atomic<bool> finished{false};
  std::thread cutter([&] {
    // Three files on disk and the fourth on its way: the server is killed.
    for (int i = 0; i < 20000 && !finished; ++i) {
      size_t whole = 0;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(out_, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string()[0] != '.') ++whole;
      if (whole >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Stop(SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const Outcome cut = Camctl({"--json", "pull", out_.string(), "--delete"});
  finished = true;
  cutter.join();
  EXPECT_EQ(cut.code, camctl::kExitNoCamera) << cut.err << cut.out;
  EXPECT_NE(cut.out.find("\"ok\": false"), std::string::npos) << cut.out;
  EXPECT_EQ(Field(cut.out, "removed"), 0) << cut.out;
  EXPECT_NE(cut.err.find("Nothing was removed from the camera"), std::string::npos) << cut.err;
  EXPECT_FALSE(fs::exists(stale));
  const std::map<std::string, std::string> first = Files(out_);
  for (const auto& [name, bytes] : first) EXPECT_TRUE(bytes == card.at(name)) << name << " is not whole";
  ASSERT_EQ(first.size(), 3u) << "the run was not cut in the fourth file";
  EXPECT_TRUE(Files(card_) == card) << "the card lost a file";

  Serve();
  const Outcome rest = Camctl({"--json", "pull", out_.string()});
  ASSERT_EQ(rest.code, 0) << rest.err << rest.out;
  EXPECT_EQ(Field(rest.out, "files"), long(card.size() - first.size())) << rest.out;
  EXPECT_TRUE(Files(out_) == card);
}

// --delete removes a picture only when this run wrote it or read it back equal, and nothing at all
// after a run in which a file could not be saved.
TEST_F(CamctlPull, DeleteRemovesOnlyWhatIsOnDiskWhole) {
  const std::map<std::string, std::string> card = Files(card_);
  // A file stands where one camera folder would go: its pictures cannot be saved.
  fs::create_directories(out_ / "DCIM");
  std::ofstream(out_ / "DCIM/TL102") << "not a folder";
  const Outcome refused = Camctl({"pull", out_.string(), "--delete"});
  EXPECT_EQ(refused.code, camctl::kExitFailed) << refused.err;
  EXPECT_NE(refused.err.find("DCIM/TL102: not a folder"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Nothing was removed from the camera"), std::string::npos) << refused.err;
  EXPECT_TRUE(Files(card_) == card);

  fs::remove(out_ / "DCIM/TL102");
  // A picture on disk with another size than the camera's is another picture: it stays, and the
  // camera's comes beside it before it is removed.
  std::ofstream(out_ / "DCIM/100QV410/CIMG0004.JPG", std::ios::trunc) << "not the picture";
  const Outcome pulled = Camctl({"--json", "pull", out_.string(), "--delete", "--since", "2024-05-10T11:00:00"});
  ASSERT_EQ(pulled.code, 0) << pulled.err << pulled.out;
  std::map<std::string, std::string> left = Files(card_);
  for (const auto& [name, bytes] : card) {
    SCOPED_TRACE(name);
    const bool removed = !left.count(name);
    if (removed) {
      const std::string local =
          name == "DCIM/100QV410/CIMG0004.JPG" ? "DCIM/100QV410/CIMG0004-2.JPG" : name;
      EXPECT_TRUE(ReadFile(out_ / local) == bytes) << "removed, but not on disk whole";
    }
  }
  EXPECT_EQ(ReadFile(out_ / "DCIM/100QV410/CIMG0004.JPG"), "not the picture");
  // Pictures taken before --since stay on the camera; the later ones are gone.
  EXPECT_TRUE(left.count("DCIM/100QV410/CIMG0001.JPG"));
  EXPECT_FALSE(left.count("DCIM/100QV410/CIMG0004.JPG"));
  EXPECT_FALSE(left.count("DCIM/100QV410/CIMG0010.WAV")) << "a picture's clip goes with it";
  EXPECT_EQ(Field(pulled.out, "removed"), long(card.size() - left.size())) << pulled.out;
}

// The camera numbers from CIMG0001 again once its card is emptied: the next pull into the same
// DIR keeps every earlier picture as it was and puts each new one beside it under a name of its
// own, which the pull after recognises as held.
TEST_F(CamctlPull, PicturesNumberedAgainAfterDeleteComeBesideTheEarlierOnes) {
  const std::map<std::string, std::string> first = Files(card_);
  const Outcome emptied = Camctl({"--json", "pull", out_.string(), "--delete"});
  ASSERT_EQ(emptied.code, 0) << emptied.err << emptied.out;
  ASSERT_TRUE(Files(card_).empty());
  ASSERT_TRUE(Files(out_) == first);

  Vcam({"pictures", "{cam}", "--add", "3", "--sound"});
  const std::map<std::string, std::string> second = Files(card_);
  ASSERT_EQ(second.size(), 6u);
  ASSERT_TRUE(second.count("DCIM/100QV410/CIMG0001.JPG"));
  const Outcome again = Camctl({"--json", "pull", out_.string()});
  ASSERT_EQ(again.code, 0) << again.err << again.out;
  EXPECT_EQ(Field(again.out, "files"), 6) << again.out;
  EXPECT_NE(again.out.find("\"out\": \"" + (out_ / "DCIM/100QV410/CIMG0001-2.JPG").string()),
            std::string::npos)
      << again.out;
  const std::map<std::string, std::string> held = Files(out_);
  for (const auto& [name, bytes] : first)
    EXPECT_TRUE(held.at(name) == bytes) << name << " was changed";
  for (const auto& [name, bytes] : second) {
    std::string beside = name;
    beside.insert(beside.rfind('.'), "-2");
    ASSERT_TRUE(held.count(beside)) << beside;
    EXPECT_TRUE(held.at(beside) == bytes) << beside;
  }
  EXPECT_EQ(held.size(), first.size() + second.size());

  const Outcome third = Camctl({"--json", "pull", out_.string()});
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(Field(third.out, "files"), 0) << third.out;
  EXPECT_EQ(Field(third.out, "skipped"), 6) << third.out;
}

// A file under a picture's name that is not that picture (edited, or of another date) stays as it
// is; the picture comes beside it with its clip, and --delete removes what it reads back equal.
TEST_F(CamctlPull, AnotherFileUnderAPicturesNameStaysAndThePictureComesBeside) {
  ASSERT_EQ(Camctl({"pull", out_.string()}).code, 0);
  const fs::path folder = out_ / "DCIM/100QV410";
  std::ofstream(folder / "CIMG0002.JPG", std::ios::app) << "edit\n";
  const std::string edited = ReadFile(folder / "CIMG0002.JPG");
  // Same bytes, another date: not the camera's picture either.
  fs::last_write_time(folder / "CIMG0001.JPG",
                      fs::last_write_time(folder / "CIMG0001.JPG") - std::chrono::hours(1));

  const Outcome pulled = Camctl({"pull", out_.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err << pulled.out;
  EXPECT_NE(pulled.out.find("CIMG0002-2.JPG  "), std::string::npos) << pulled.out;
  EXPECT_NE(pulled.out.find("is another picture"), std::string::npos) << pulled.out;
  EXPECT_NE(pulled.out.find("3 files"), std::string::npos) << pulled.out;
  EXPECT_EQ(ReadFile(folder / "CIMG0002.JPG"), edited);
  EXPECT_TRUE(ReadFile(folder / "CIMG0002-2.JPG") ==
              ReadFile(card_ / "DCIM/100QV410/CIMG0002.JPG"));
  EXPECT_TRUE(ReadFile(folder / "CIMG0002-2.WAV") ==
              ReadFile(card_ / "DCIM/100QV410/CIMG0002.WAV"));
  EXPECT_TRUE(ReadFile(folder / "CIMG0001-2.JPG") ==
              ReadFile(card_ / "DCIM/100QV410/CIMG0001.JPG"));

  // Held files are read back before the camera's are removed; all of them are equal here.
  const std::map<std::string, std::string> card = Files(card_);
  const Outcome removed = Camctl({"--json", "pull", out_.string(), "--delete"});
  ASSERT_EQ(removed.code, 0) << removed.err << removed.out;
  EXPECT_EQ(Field(removed.out, "files"), 0) << removed.out;
  EXPECT_EQ(Field(removed.out, "removed"), long(card.size())) << removed.out;
  EXPECT_EQ(ReadFile(folder / "CIMG0002.JPG"), edited);
}

// A file of the camera's size that bears the picture's date but holds other bytes is never taken
// for the picture by --delete: it is read back, found unequal, and the camera keeps its picture.
TEST_F(CamctlPull, DeleteReadsBackWhatItDidNotFetchAndKeepsWhatDiffers) {
  const fs::path picture = card_ / "DCIM/100QV410/CIMG0001.JPG";
  const fs::path local = out_ / "DCIM/100QV410/CIMG0001.JPG";
  fs::create_directories(local.parent_path());
  std::string other = ReadFile(picture);
  other[other.size() / 2] ^= 0x55;
  std::ofstream(local, std::ios::binary) << other;
  fs::last_write_time(local, fs::last_write_time(picture));

  const Outcome pulled = Camctl({"--json", "pull", out_.string(), "--delete"});
  EXPECT_EQ(pulled.code, camctl::kExitFailed) << pulled.err << pulled.out;
  EXPECT_NE(pulled.err.find("/DCIM/100QV410/CIMG0001.JPG: not removed: " + local.string() +
                            " does not hold the camera's bytes."),
            std::string::npos)
      << pulled.err;
  EXPECT_TRUE(fs::exists(picture));
  EXPECT_EQ(ReadFile(local), other);
  EXPECT_EQ(Field(pulled.out, "removed"), 13) << pulled.out;
}

// DIR/DCIM is a symbolic link: nothing is written through it, and the run says so.
TEST_F(CamctlPull, ALinkOnTheWayBelowDirIsRefused) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(out_);
  fs::create_directory_symlink(elsewhere, out_ / "DCIM");
  const Outcome pulled = Camctl({"pull", out_.string()});
  EXPECT_EQ(pulled.code, camctl::kExitFailed) << pulled.err;
  EXPECT_NE(pulled.err.find((out_ / "DCIM").string() +
                            ": a symbolic link; nothing is written through it."),
            std::string::npos)
      << pulled.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Without a card every command that needs it says so in the one sentence, exit 1, whether it
// reads the status first or reaches its files by name.
TEST_F(CamctlPull, WithoutACardEveryCardCommandSaysSo) {
  Stop();
  const fs::path profile = dir_ / "cam" / "profile.toml";
  std::string text = ReadFile(profile);
  const size_t at = text.find("card_inserted = true");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 20, "card_inserted = false");
  std::ofstream(profile, std::ios::trunc) << text;
  Serve();
  const std::string picture = "/DCIM/100QV410/CIMG0001.JPG";
  const std::vector<std::vector<std::string>> commands = {
      {"list", "--long"},
      {"info", picture},
      {"thumb", picture, (dir_ / "t.png").string()},
      {"get", picture, (dir_ / "g.jpg").string()},
      {"sound", "/DCIM/100QV410/CIMG0002.JPG", (dir_ / "s.wav").string()},
      {"pull", out_.string()},
      {"rm", picture},
      {"rm", "--all"},
      {"mkdir", "NEW"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
    const Outcome refused = Camctl(args);
    EXPECT_EQ(refused.code, camctl::kExitFailed) << refused.err;
    EXPECT_NE(refused.err.find("There is no memory card in the camera."), std::string::npos)
        << refused.err;
  }
  EXPECT_EQ(Camctl({"clock"}).code, 0) << "a command without the card goes on";
}

// The clip from `sound` and the clip `pull` fetches are one file, whose fact chunk holds the
// clip's own sample count (505 a block of 256 bytes), as an ordinary reader counts it.
TEST_F(CamctlPull, SoundAndPullGiveTheSameClipWithItsSampleCount) {
  const fs::path heard = dir_ / "heard.wav";
  const Outcome sound = Camctl({"sound", "/DCIM/100QV410/CIMG0002.JPG", heard.string()});
  ASSERT_EQ(sound.code, 0) << sound.err;
  ASSERT_EQ(Camctl({"pull", out_.string(), "--folder", "100QV410"}).code, 0);
  const std::string wav = ReadFile(heard);
  EXPECT_TRUE(wav == ReadFile(out_ / "DCIM/100QV410/CIMG0002.WAV"));
  ASSERT_GT(wav.size(), 60u);
  ASSERT_EQ(wav.substr(40, 4), "fact");
  const auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 |
           uint32_t(uint8_t(wav[at + 2])) << 16 | uint32_t(uint8_t(wav[at + 3])) << 24;
  };
  const uint32_t data = le32(56);
  EXPECT_EQ(le32(48), data / 256 * 505 + (data % 256 >= 4 ? (data % 256 - 4) * 2 + 1 : 0));
  if (::system("command -v soxi >/dev/null 2>&1") == 0) {
    const std::string command =
        "soxi -s " + heard.string() + " > " + (dir_ / "samples.txt").string();
    ASSERT_EQ(::system(command.c_str()), 0);
    EXPECT_EQ(std::stoul(ReadFile(dir_ / "samples.txt")), le32(48));
  }
}

// --folder takes every form list prints or a person writes, in any letter case; a folder the
// camera does not have is an error, and a clip kept in a folder of other letter case still lands
// beside its picture.
TEST_F(CamctlPull, FolderFormsAndLetterCase) {
  for (const std::string form : {"BR101", "br101", "/DCIM/BR101/", "DCIM/BR101", "/dcim/br101"}) {
    SCOPED_TRACE(form);
    const Outcome dry = Camctl({"--json", "pull", out_.string(), "--folder", form, "--dry-run"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(Field(dry.out, "files"), 3) << dry.out;
  }
  const Outcome unknown = Camctl({"pull", out_.string(), "--folder", "NOPE"});
  EXPECT_EQ(unknown.code, camctl::kExitFailed);
  EXPECT_NE(
      unknown.err.find("--folder NOPE: the camera holds no pictures in a folder /DCIM/NOPE/."),
      std::string::npos)
      << unknown.err;
  EXPECT_EQ(Camctl({"pull", out_.string(), "--folder", "/DCIM/../X"}).code, camctl::kExitUsage);
  EXPECT_FALSE(fs::exists(out_));

  fs::create_directories(card_ / "DCIM/100qv410");
  fs::rename(card_ / "DCIM/100QV410/CIMG0002.WAV", card_ / "DCIM/100qv410/CIMG0002.WAV");
  const Outcome pulled = Camctl({"pull", out_.string(), "--folder", "100qv410"});
  ASSERT_EQ(pulled.code, 0) << pulled.err;
  EXPECT_TRUE(ReadFile(out_ / "DCIM/100QV410/CIMG0002.WAV") ==
              ReadFile(card_ / "DCIM/100qv410/CIMG0002.WAV"));
  EXPECT_FALSE(fs::exists(out_ / "DCIM/100qv410"));

  // A file named in another letter case than the card's is the card's file in every command.
  const Outcome got = Camctl({"get", "/dcim/100qv410/cimg0001.jpg", (dir_ / "got.jpg").string()});
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(ReadFile(dir_ / "got.jpg") == ReadFile(card_ / "DCIM/100QV410/CIMG0001.JPG"));
  const Outcome rm = Camctl({"rm", "/dcim/br101/cimg0005.jpg"});
  ASSERT_EQ(rm.code, 0) << rm.err;
  EXPECT_NE(rm.out.find("removed /DCIM/BR101/CIMG0005.JPG"), std::string::npos) << rm.out;
  EXPECT_FALSE(fs::exists(card_ / "DCIM/BR101/CIMG0005.JPG"));
}

TEST_F(CamctlPull, RmRemovesPicturesWithTheirClipsAndRefusesWithASentence) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> gone, said;  // removed files; sentences on the error stream
  };
  const std::vector<Case> cases = {
      {{"rm", "/DCIM/100QV410/CIMG0002.JPG"}, 0, {"DCIM/100QV410/CIMG0002.JPG", "DCIM/100QV410/CIMG0002.WAV"}, {}},
      {{"rm", "/DCIM/100QV410/CIMG0099.JPG", "/DCIM/100QV410/CIMG0001.JPG"}, camctl::kExitFailed,
       {"DCIM/100QV410/CIMG0001.JPG"},
       {"/DCIM/100QV410/CIMG0099.JPG: There is no such file on the camera's card."}},
      {{"rm", "/DCIM/BR101", "/DCIM/TL102/"}, camctl::kExitFailed, {},
       {"/DCIM/BR101/: a folder; its files are removed only with --recursive.",
        "/DCIM/TL102/: a folder; its files are removed only with --recursive."}},
      {{"rm", "/"}, camctl::kExitFailed, {}, {"/: the whole card is emptied only with --all."}},
      {{"rm"}, camctl::kExitUsage, {}, {"rm needs FILE"}},
      {{"rm", "--recursive", "/DCIM/BR101/"}, 0,
       {"DCIM/BR101/CIMG0005.JPG", "DCIM/BR101/CIMG0006.JPG", "DCIM/BR101/CIMG0007.JPG"}, {}},
      {{"rm", "-r", "/DCIM/BR101/"}, camctl::kExitFailed, {}, {"/DCIM/BR101/: the camera holds no files in this folder."}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const std::map<std::string, std::string> before = Files(card_);
    const Outcome rm = Camctl(c.args);
    EXPECT_EQ(rm.code, c.code) << rm.err;
    for (const std::string& sentence : c.said) EXPECT_NE(rm.err.find(sentence), std::string::npos) << rm.err;
    std::map<std::string, std::string> expected = before;
    for (const std::string& name : c.gone) {
      EXPECT_NE(rm.out.find("removed /" + name), std::string::npos) << rm.out;
      expected.erase(name);
    }
    EXPECT_EQ(Files(card_).size(), expected.size());
    EXPECT_TRUE(Files(card_) == expected);
  }
  const Outcome all = Camctl({"--json", "rm", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_TRUE(Files(card_).empty());
}

// The session's listing gives the records of the camera object's ListObjects, in its order, from
// one listing of the card instead of five.
TEST_F(CamctlPull, TheListingReadOnceGivesTheRecordsOfListObjects) {
  fs::create_directories(card_ / "SYSTEM");
  std::ofstream(card_ / "SYSTEM/UPDATE.CAM") << "an update file";
  std::ofstream(card_ / "LOOSE.TXT") << "a file at the root";
  fwl::RegisterStandardControls();
  fwl::CCameraSession session;
  const std::optional<camctl::PortChoice> port = camctl::ParsePort("COM3");
  ASSERT_TRUE(session.Open(fwl::MakeConnection(port->linkKind, port->port)).Ok());
  std::vector<fwl::cam::ObjectRecord> slot;
  ASSERT_TRUE(session.ListObjectsByCount(&slot, 4096).Ok());
  std::vector<fwl::cam::ObjectRecord> once;
  ASSERT_TRUE(session.ListObjects(&once).Ok());
  ASSERT_EQ(once.size(), slot.size());
  for (size_t i = 0; i < slot.size(); ++i) {
    SCOPED_TRACE(slot[i].name);
    EXPECT_STREQ(once[i].name, slot[i].name);
    EXPECT_EQ(once[i].size, slot[i].size);
    EXPECT_EQ(once[i].kind, slot[i].kind);
    EXPECT_EQ(once[i].attributes, slot[i].attributes);
    EXPECT_EQ(camctl::FormatClock(once[i].clock), camctl::FormatClock(slot[i].clock));
    EXPECT_EQ(once[i].clock.weekday, slot[i].clock.weekday);
  }
}

}  // namespace
