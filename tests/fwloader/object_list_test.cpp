// The object lists of the serial control against cameras that page as the control asks, that
// send a whole list in one reply, and that lie about what follows.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include "controls_fixture.h"
#include "lying_camera.h"

namespace {
namespace cl = qv::camlink;
namespace fs = std::filesystem;
using controlstest::Call;
using controlstest::SetNumber;
using fwl::DispatchArg;

using ObjectsOwner = std::unique_ptr<fwl::ObjectSpec, decltype(&std::free)>;

int32_t ListStored(fwl::ILinkControl& control, std::set<std::string>* listed, int32_t* count) {
  fwl::ObjectSpec* objects = nullptr;
  const int32_t rc =
      Call(control, fwl::kDispListStoredObjects,
           {DispatchArg::Ptr(nullptr), DispatchArg::Ptr(count), DispatchArg::Ptr(&objects)});
  ObjectsOwner owner(objects, &std::free);
  listed->clear();
  for (int32_t i = 0; i < *count; ++i) listed->insert(objects[i].location);
  return rc;
}

std::unique_ptr<fwl::ILinkControl> OpenOnCom3(int rate) {
  auto control = fwl::controls::MakeSerialControl();
  EXPECT_EQ(SetNumber(*control, "cmpt", 3), 0);
  EXPECT_EQ(SetNumber(*control, "baud", rate), 0);
  EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  return control;
}

class ObjectLists : public controlstest::ServedCamera {};

// A card whose store listing takes seconds on a line paced at 57600 bit/s arrives whole whether
// the camera pages it (each page waited for as a page takes) or sends it in one reply of 27 KiB,
// which outgrows the wait sized for a page and is waited for while its bytes keep coming.
TEST_F(ObjectLists, ALongListOnAPacedLineArrivesWholePagedOrInOneReply) {
  fs::create_directories(card_ / "DCIM/100QV410");
  for (int i = 1; i <= 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
    std::ofstream(card_ / "DCIM/100QV410" / name) << "j";
  }
  size_t onCard = 0;
  for (auto it = fs::recursive_directory_iterator(card_); it != fs::recursive_directory_iterator();
       ++it)
    ++onCard;
  for (const bool unpaged : {false, true}) {
    SCOPED_TRACE(unpaged ? "one reply" : "pages");
    std::vector<std::string> options = {"--serial", "--throttle"};
    if (unpaged) options.push_back("--unpaged");
    Start(options);
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    auto control = OpenOnCom3(57600);
    std::set<std::string> listed;
    int32_t count = 0;
    ASSERT_EQ(ListStored(*control, &listed, &count), 0);
    EXPECT_EQ(size_t(count), onCard);
    EXPECT_EQ(listed.size(), onCard);
    EXPECT_TRUE(listed.count("2:DCIM/100QV410/CIMG0001.JPG"));
    EXPECT_TRUE(listed.count("2:DCIM/100QV410/CIMG0400.JPG"));
    Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)});
    Stop();
  }
}

// Another page only after a full one, an object already brought ends the list, and the count said
// to follow is a hint: a list that ends while more was announced, or never ends, fails.
TEST_F(ObjectLists, ListsFromCamerasThatLieAreWholeOrFail) {
  lying::LyingCamera camera(dir_ / "cam");
  ASSERT_EQ(camera.error(), "");
  camera.ServeAsCom3();
  const auto objects = [](size_t from, size_t to) {
    std::vector<std::string> out;
    for (size_t i = from; i < to; ++i)
      out.push_back("2:DCIM/100QV410/F" + std::to_string(i) + ".JPG");
    return out;
  };
  constexpr size_t kPage = cl::kListPageObjects;
  struct Case {
    const char* camera;
    std::function<lying::Reply(uint32_t first)> answer;
    int32_t result;
    int32_t count;
    size_t requests;
  };
  const Case cases[] = {
      {"ignores the index, announces nothing more",
       [&](uint32_t) { return lying::ObjectList(objects(0, kPage)); }, 0, int32_t(kPage), 2},
      {"ignores the index, announces 10 more",
       [&](uint32_t) { return lying::ObjectList(objects(0, kPage), 10); }, cl::kLinkListShort, 0,
       2},
      {"a short page announcing more",
       [&](uint32_t) { return lying::ObjectList(objects(0, 100), 500); }, cl::kLinkListShort, 0, 1},
      {"announces 10 more, then an empty page",
       [&](uint32_t f) {
         return lying::ObjectList(f == 0 ? objects(0, kPage) : objects(0, 0), f == 0 ? 10 : 0);
       },
       cl::kLinkListShort, 0, 2},
      {"its whole list of 700 in one reply",
       [&](uint32_t) { return lying::ObjectList(objects(0, 700)); }, 0, 700, 1},
      {"pages honestly",
       [&](uint32_t f) {
         return lying::ObjectList(objects(f, std::min<size_t>(f + kPage, 500)),
                                  uint32_t(f + kPage < 500 ? 500 - f - kPage : 0));
       },
       0, 500, 3},
      {"never ends", [&](uint32_t f) { return lying::ObjectList(objects(f, f + kPage), 1); },
       cl::kLinkListTooLong, 0, cl::kMaxListObjects / kPage + 1},
  };
  auto control = OpenOnCom3(115200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    camera.SetScript([&](const lying::Request& r) -> std::optional<lying::Reply> {
      if (r.method != cl::kMethodListStoredObjects) return std::nullopt;
      return c.answer(r.value);
    });
    camera.ClearCounts();
    std::set<std::string> listed;
    int32_t count = 0;
    EXPECT_EQ(ListStored(*control, &listed, &count), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(listed.size(), size_t(c.count));
    EXPECT_EQ(camera.Requests(cl::kMethodListStoredObjects), c.requests);
  }
}

}  // namespace
