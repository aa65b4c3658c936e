// pull and rm against a camera whose listing lies (tests/fwloader/lying_camera.h): names that
// would climb out of DIR or break a line, a folder below DIR that is a link, a picture listed
// twice. Nothing outside DIR is written or deleted, no such path is sent back to the camera, and
// each file is fetched and removed once.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camctl/camctl_run.h"
#include "common/test_util.h"
#include "fwloader/lying_camera.h"
#include "tools/camctl/camctl.h"

namespace {

namespace fs = std::filesystem;
using camctltest::Outcome;
using lying::File;
using lying::LyingCamera;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CamctlPullLies : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    ::setenv("QVCAM_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("QVCAM_LINK_TIMEOUT_MS", "300", 1);
    ::setenv("QVCAM_LINK_RETRIES", "2", 1);
    std::string error;
    ASSERT_TRUE(lying::CreateCamera(dir_ / "cam", 4, "qv410", &error)) << error;
    camera_ = std::make_unique<LyingCamera>(dir_ / "cam");
    ASSERT_EQ(camera_->error(), "");
    camera_->ServeAsCom3();
    truth_ = lying::CardFiles(card());
    ASSERT_EQ(truth_.size(), 5u) << "four pictures, one clip";
  }
  void TearDown() override {
    camera_.reset();
    for (const char* var :
         {"QVCAM_RUNTIME_DIR", "QVCAM_LINK_TIMEOUT_MS", "QVCAM_LINK_RETRIES", "QVCAM_COM3"})
      ::unsetenv(var);
  }

  Outcome Camctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "COM3"});
    return camctltest::RunCamctl(std::move(args));
  }

  // The card's files and then extra entries, in one listing; every request's bytes are kept.
  void Lie(const std::vector<File>& extra) {
    std::vector<File> files = truth_;
    files.insert(files.end(), extra.begin(), extra.end());
    camera_->SetScript([this, files](const lying::Request& r) -> std::optional<lying::Reply> {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.emplace_back(r.method, std::string(r.frame->payload.begin(), r.frame->payload.end()));
      }
      if (r.command != lying::kListFiles) return std::nullopt;
      return lying::Listing(files);
    });
  }
  // The requests of a method (0: any) that named any of the texts.
  size_t Naming(uint8_t method, const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& [m, bytes] : sent_)
      if (method == 0 || m == method)
        for (const std::string& t : texts)
          if (bytes.find(t) != std::string::npos) {
            ++n;
            break;
          }
    return n;
  }

  // Every file, folder and link below root but those below skip, with the bytes of each file and
  // the target of each link.
  static std::map<std::string, std::string> Tree(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const fs::path& p = it->path();
      if (p == skip) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string name = p.lexically_relative(root).generic_string();
      if (it->is_symlink())
        tree[name] = "-> " + fs::read_symlink(p).string();
      else if (it->is_directory())
        tree[name + "/"] = "";
      else
        tree[name] = ReadBytes(p);
    }
    return tree;
  }

  qvtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  fs::path card() const { return dir_ / "cam" / "card"; }
  std::unique_ptr<LyingCamera> camera_;
  std::vector<File> truth_;
  std::mutex mutex_;
  std::vector<std::pair<uint8_t, std::string>> sent_;
};

// Names with "..", ".", an empty part or a control character, and a folder below DIR that is a
// link out of it: each is refused with its sentence, the card's true pictures all arrive, and
// nothing in the whole tree around DIR changes.
TEST_F(CamctlPullLies, NothingOutsideDirIsWrittenWhateverTheNames) {
  const fs::path out = dir_ / "box" / "out";
  fs::create_directories(out / "DCIM");
  fs::create_directories(dir_ / "box" / "elsewhere");
  fs::create_directory_symlink(dir_ / "box" / "elsewhere", out / "DCIM" / "LINKED");
  Lie({{"DCIM/../../", "victim.txt", 5},
       {"DCIM/../", ".bashrc", 5},
       {"DCIM/./", "DOT.JPG", 5},
       {"DCIM//", "EMPTY.JPG", 5},
       {"DCIM/100QV410/", "BAD\nNAME.JPG", 5},
       {"DCIM/100QV410/", "ESC\x1b[2J.JPG", 5},
       {"DCIM/LINKED/", "CIMG0009.JPG", 5}});
  const std::map<std::string, std::string> before = Tree(dir_, out);

  const Outcome pulled = Camctl({"pull", out.string()});
  EXPECT_EQ(pulled.code, camctl::kExitFailed) << pulled.err << pulled.out;
  const std::string refused =
      ": The camera path holds an empty part, \".\" or \"..\", or a control character";
  for (const std::string& path :
       {"/DCIM/./DOT.JPG", "/DCIM//EMPTY.JPG", "/DCIM/100QV410/BAD\\u000aNAME.JPG",
        "/DCIM/100QV410/ESC\\u001b[2J.JPG"})
    EXPECT_NE(pulled.err.find(path + refused), std::string::npos) << path << "\n" << pulled.err;
  EXPECT_NE(
      pulled.err.find("/DCIM/LINKED/CIMG0009.JPG: not fetched: " + (out / "DCIM/LINKED").string() +
                      ": a symbolic link; nothing is written through it."),
      std::string::npos)
      << pulled.err;
  // Names reach the terminal escaped, never raw.
  for (const std::string& raw : {"BAD\nNAME", "\x1b[2J"}) {
    EXPECT_EQ(pulled.err.find(raw), std::string::npos) << pulled.err;
    EXPECT_EQ(pulled.out.find(raw), std::string::npos) << pulled.out;
  }

  EXPECT_TRUE(Tree(dir_, out) == before) << "something outside DIR changed";
  std::map<std::string, std::string> expected = {
      {"DCIM/", ""}, {"DCIM/LINKED", "-> " + (dir_ / "box/elsewhere").string()}};
  for (const File& f : truth_) {
    expected[f.path.substr(0, f.path.size() - 1) + "/"] = "";
    expected[f.path + f.name] = ReadBytes(card() / (f.path + f.name));
  }
  EXPECT_TRUE(Tree(out, {}) == expected) << "DIR holds other than the card's true files";
  // A path that is no plain camera path is never asked about.
  EXPECT_EQ(Naming(0, {"..", "DOT.JPG", "EMPTY.JPG", "BAD", "ESC"}), 0u);
}

// rm --all and --delete never send a path that is no plain name, and refuse each with its
// sentence while the card's true files go.
TEST_F(CamctlPullLies, RmAllNeverSendsAPathThatIsNotPlain) {
  Lie({{"DCIM/../", ".bashrc", 5},
       {"DCIM/./", "DOT.JPG", 5},
       {"DCIM/100QV410/", "BAD\x7fNAME.JPG", 5}});
  const Outcome rm = Camctl({"--json", "rm", "--all"});
  EXPECT_EQ(rm.code, camctl::kExitFailed) << rm.err << rm.out;
  EXPECT_NE(rm.err.find("/DCIM/../.bashrc: The camera path holds"), std::string::npos) << rm.err;
  EXPECT_NE(rm.err.find("/DCIM/100QV410/BAD\\u007fNAME.JPG: The camera path holds"),
            std::string::npos)
      << rm.err;
  EXPECT_EQ(Naming(qv::camlink::kMethodDeleteObject, {"..", "/./", "BAD"}), 0u);
  EXPECT_EQ(Naming(qv::camlink::kMethodDeleteObject, {"CIMG"}), truth_.size());
  EXPECT_TRUE(lying::CardFiles(card()).empty());
}

// The commands that reach a file by its name refuse a path that is not plain before the camera is
// asked about it.
TEST_F(CamctlPullLies, ByNameCommandsRefuseAPathThatIsNotPlain) {
  Lie({});
  const std::string out = (dir_ / "file").string();
  for (const std::string path : {"/DCIM/../CIMG0001.JPG", "/DCIM/100QV410/./CIMG0001.JPG", "/DCIM/A\x01B.JPG"})
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", path}, {"get", path, out}, {"thumb", path, out}, {"sound", path, out}, {"rm", path}}) {
      SCOPED_TRACE(args[0] + " " + path);
      const Outcome refused = Camctl(args);
      EXPECT_EQ(refused.code, camctl::kExitFailed) << refused.err;
      EXPECT_NE(refused.err.find(": The camera path holds an empty part"), std::string::npos) << refused.err;
    }
  EXPECT_EQ(Naming(0, {"..", "/./", "A\x01B"}), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "file"));
  EXPECT_EQ(lying::CardFiles(card()).size(), 5u);
}

// A listing that names one picture twice (once in another letter case): it is fetched once,
// saved once, and removed once.
TEST_F(CamctlPullLies, APictureListedTwiceIsFetchedAndRemovedOnce) {
  Lie({{"DCIM/100QV410/", "CIMG0001.JPG", truth_[0].size},
       {"dcim/100qv410/", "cimg0001.jpg", truth_[0].size}});
  const fs::path out = dir_ / "out";
  const Outcome pulled = Camctl({"--json", "pull", out.string(), "--delete"});
  ASSERT_EQ(pulled.code, 0) << pulled.err << pulled.out;
  EXPECT_NE(pulled.out.find("\"files\": 5,"), std::string::npos) << pulled.out;
  EXPECT_NE(pulled.out.find("\"removed\": 5,"), std::string::npos) << pulled.out;
  EXPECT_FALSE(fs::exists(out / "DCIM/100QV410/CIMG0001-2.JPG"));
  EXPECT_FALSE(fs::exists(out / "dcim"));
  EXPECT_EQ(Naming(qv::camlink::kMethodDeleteObject, {"CIMG0001.JPG", "cimg0001.jpg"}), 1u);
  EXPECT_TRUE(lying::CardFiles(card()).empty());
}

// A listing whose sizes lie: a picture is fetched whole by the size the camera gives when it is
// described; a clip, fetched by its listed size, is refused when the camera's bytes do not fill
// it (the reply cannot be right, which ends the run) instead of being saved cut short or padded;
// whatever is on disk is whole, and --delete removes nothing.
TEST_F(CamctlPullLies, SizesThatLieInTheListingCutNoFile) {
  std::vector<File> lies = truth_;
  for (File& f : lies) f.size = 5;
  truth_.clear();
  Lie(lies);
  const fs::path out = dir_ / "out";
  const Outcome pulled = Camctl({"pull", out.string(), "--delete"});
  EXPECT_EQ(pulled.code, camctl::kExitNoCamera) << pulled.err << pulled.out;
  EXPECT_NE(pulled.err.find("/DCIM/100QV410/CIMG0002.WAV: "), std::string::npos) << pulled.err;
  EXPECT_NE(pulled.err.find("Nothing was removed from the camera"), std::string::npos) << pulled.err;
  EXPECT_TRUE(ReadBytes(out / "DCIM/100QV410/CIMG0001.JPG") == ReadBytes(card() / "DCIM/100QV410/CIMG0001.JPG"));
  for (const File& f : lying::CardFiles(card())) {
    SCOPED_TRACE(f.name);
    if (fs::exists(out / (f.path + f.name)))
      EXPECT_TRUE(ReadBytes(out / (f.path + f.name)) == ReadBytes(card() / (f.path + f.name)));
  }
  EXPECT_FALSE(fs::exists(out / "DCIM/100QV410/CIMG0002.WAV"));
  EXPECT_EQ(lying::CardFiles(card()).size(), 5u);
}

}  // namespace
