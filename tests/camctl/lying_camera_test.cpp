// camctl against a camera whose replies a test chooses (tests/fwloader/lying_camera.h): a real
// card behind it, and the listings it tells about that card.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "camctl/lying_fixture.h"
#include "tools/camctl/camctl.h"

namespace {

namespace fs = std::filesystem;
using camctltest::Outcome;
using lying::File;

class CamctlLying : public camctltest::LyingCameraTest {
 protected:
  CamctlLying() : LyingCameraTest(3) {}
};

// Untold, the camera is the card's; told, its listing is the script's while everything else
// (opening, status, property reads) still comes from the card.
TEST_F(CamctlLying, AnswersFromTheCardUnlessTheScriptAnswers) {
  const Outcome truth = Camctl({"list", "--long"});
  ASSERT_EQ(truth.code, 0) << truth.err;
  EXPECT_NE(truth.out.find("/DCIM/100QV410/CIMG0003.JPG"), std::string::npos) << truth.out;

  camera_->SetScript(lying::IgnoresPageNumber(
      {{"DCIM/100QV410/", "CIMG0001.JPG", 5}, {"DCIM/100QV410/", "ODD\x1b.JPG", 7}}, 0));
  camera_->ClearCounts();
  const Outcome told = Camctl({"list", "--long"});
  ASSERT_EQ(told.code, 0) << told.err;
  EXPECT_NE(told.out.find("  5  ordinary    file          /DCIM/100QV410/CIMG0001.JPG"),
            std::string::npos)
      << told.out;
  EXPECT_NE(told.out.find("/DCIM/100QV410/ODD\\u001b.JPG"), std::string::npos) << told.out;
  EXPECT_EQ(told.out.find("CIMG0003"), std::string::npos) << told.out;
  EXPECT_GE(camera_->Commands(lying::kListFiles), 1u);
  EXPECT_GE(camera_->Commands(lying::kFileProperties), 2u);

  // Replies in turn: the same file with another size at the next listing.
  camera_->SetScript(lying::InTurn(lying::kListFiles, 0,
                                   {lying::Listing({{"DCIM/100QV410/", "CIMG0001.JPG", 5}}),
                                    lying::Listing({{"DCIM/100QV410/", "CIMG0001.JPG", 6}})}));
  const Outcome first = Camctl({"list", "--long"}), second = Camctl({"list", "--long"});
  EXPECT_NE(first.out.find("  5  ordinary    file          /DCIM/100QV410/CIMG0001.JPG"),
            std::string::npos)
      << first.out;
  EXPECT_NE(second.out.find("  6  ordinary    file          /DCIM/100QV410/CIMG0001.JPG"),
            std::string::npos)
      << second.out;
}

// Listings that are not whole: a camera that announces 1,000 entries and sends an empty second
// page (once a pull of 341 that said "ok"), and one whose second page brings a few new entries
// and then the first page's again under the same announcement. Each command that lists fails
// with its sentence, and nothing is read, written or removed.
TEST_F(CamctlLying, ListingsThatAreNotWholeFailEveryCommandThatListsAndTouchNothing) {
  std::vector<File> page;
  for (uint32_t i = 0; i < 341; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07u.JPG", i);
    page.push_back({"DCIM/100QV410/", name, 100 + i});
  }
  struct Lie {
    const char* camera;
    lying::Script script;
  };
  const Lie lies[] = {
      {"announces 1000, its second page empty", lying::Paged(page, 341, 1000)},
      {"announces 1000, its second page new entries and then the first page's",
       [page](const lying::Request& r) -> std::optional<lying::Reply> {
         if (r.command != lying::kListFiles) return std::nullopt;
         if (r.value <= 1) return lying::Listing(page, 1000);
         std::vector<File> second = {{"DCIM/100QV410/", "NEW1.JPG", 1},
                                     {"DCIM/100QV410/", "NEW2.JPG", 2}};
         second.insert(second.end(), page.begin(), page.end() - 2);
         return lying::Listing(second, 1000);
       }},
  };
  const fs::path out = dir_ / "out";
  for (const Lie& lie : lies) {
    camera_->SetScript(lie.script);
    for (const std::vector<std::string>& command : {std::vector<std::string>{"list", "--long"},
                                                    {"--json", "pull", out.string(), "--delete"},
                                                    {"rm", "--all"}}) {
      SCOPED_TRACE(std::string(lie.camera) + ": " +
                   command[command.size() > 1 && command[0] == "--json" ? 1 : 0]);
      camera_->ClearCounts();
      const Outcome o = Camctl(command);
      // Every command ends a listing that is not whole with its result's code.
      EXPECT_EQ(o.code, camctl::kExitFailed) << o.out;
      EXPECT_NE(o.err.find("the list is incomplete"), std::string::npos) << o.err;
      EXPECT_EQ(o.out.find("\"ok\": true"), std::string::npos) << o.out;
      EXPECT_EQ(camera_->Commands(lying::kListFiles), 2u);
      EXPECT_EQ(camera_->Commands(lying::kReadFile), 0u);
      EXPECT_EQ(camera_->Commands(lying::kFileProperties), 0u);
      EXPECT_EQ(camera_->Requests(lying::cl::kMethodDeleteObject), 0u);
      EXPECT_FALSE(fs::exists(out / "DCIM"));
    }
  }
  // The card's own files are all still there.
  EXPECT_TRUE(fs::exists(card() / "DCIM/100QV410/CIMG0003.JPG"));
}

// A camera that ignores the page number, whatever its head holds (01 00 00 once made 65,536
// entries of 341, each read, fetched and removed again and again): what it showed is listed once,
// and camctl says that the card may hold more.
TEST_F(CamctlLying, ACameraThatIgnoresThePageNumberIsListedOnceAndSaidToMayHoldMore) {
  std::vector<File> page;
  for (uint32_t i = 0; i < 341; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07u.JPG", i);
    page.push_back({"DCIM/100QV410/", name, 100 + i});
  }
  for (const uint32_t head : {0u, 0x010000u}) {
    SCOPED_TRACE(head);
    camera_->SetScript(lying::IgnoresPageNumber(page, head));
    camera_->ClearCounts();
    const Outcome o = Camctl({"list", "--long"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("/DCIM/100QV410/F0000340.JPG"), std::string::npos);
    EXPECT_NE(o.err.find("it may hold more"), std::string::npos) << o.err;
    EXPECT_EQ(camera_->Commands(lying::kListFiles), 2u);
    EXPECT_EQ(camera_->Commands(lying::kFileProperties), 341u);
  }
}

}  // namespace

namespace {

// The commands that need no card open without the status read, which lists the card's root;
// list reads the listing alone (name, size, folder, kind) unless --long asks for each file's
// properties. A name the listing holds that is no plain camera path is told and left out.
TEST_F(CamctlLying, CommandsReadOfTheCardOnlyWhatTheyShow) {
  struct Case {
    std::vector<std::string> args;
    bool listed, propertiesRead;
    const char* says;
  } cases[] = {
      {{"clock"}, false, false, "-"},
      {{"name"}, false, false, ""},
      {{"settings", "show"}, false, false, "flty"},
      {{"list"}, true, false, "/DCIM/100QV410/CIMG0003.JPG"},
      {{"list", "--long"}, true, true, "/DCIM/100QV410/CIMG0003.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    camera_->ClearCounts();
    const Outcome o = Camctl(c.args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    EXPECT_EQ(camera_->Commands(lying::kListFiles) > 0, c.listed);
    EXPECT_EQ(camera_->Commands(lying::kFileProperties) > 0, c.propertiesRead);
  }

  camera_->SetScript(lying::IgnoresPageNumber({{"DCIM/100QV410/", "CIMG0001.JPG", 5},
                                               {"DCIM/BR101/", "CIMG0002.JPG", 7},
                                               {"DCIM/100QV410/", "ODD\x1b.JPG", 9}},
                                              0));
  camera_->ClearCounts();
  const Outcome text = Camctl({"list"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "         5  ordinary    /DCIM/100QV410/CIMG0001.JPG\n"
            "         7  burst       /DCIM/BR101/CIMG0002.JPG\n"
            "2 files\n");
  EXPECT_NE(text.err.find("/DCIM/100QV410/ODD\\u001b.JPG: not a plain camera path; left out."),
            std::string::npos)
      << text.err;
  EXPECT_EQ(camera_->Commands(lying::kListFiles), 1u);
  EXPECT_EQ(camera_->Commands(lying::kFileProperties), 0u);
  const Outcome json = Camctl({"--json", "list"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find(R"({"name": "/DCIM/BR101/CIMG0002.JPG", "size": 7, )"
                          R"("folder": "/DCIM/BR101/", "kind": "burst"})"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(Camctl({"-q", "list"}).err, "") << "-q leaves out the notes";
}

}  // namespace
