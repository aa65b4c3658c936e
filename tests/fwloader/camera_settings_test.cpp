// The camera object's settings: every value table both ways for both models, the checks and
// their order, the properties a Write sends, the reset lists, and the camera name.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <sstream>

#include "camera_fixture.h"
#include "fwloader/camera/camera_settings.h"

namespace fwltest {
namespace {

using namespace fwl::cam;

// Model numbers used in the tables and passed to OpenModel, which opens a CCameraQV410 for 111 and
// a CCameraQV460 for any other value.
constexpr int32_t kQV410 = 111, kQV460 = 110;

// Unpacks a 32-bit key into four characters, highest byte first: the byte at shift 24 becomes
// text[0] and the one at shift 0 becomes text[3]. The fake uses it to turn recorded keys back into
// the four-letter tags the expectations are written with.
std::string KeyText(uint32_t key) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[size_t(i)] = char(key >> (24 - 8 * i));
  return text;
}

// An enumeration value that is itself a four-character code, such as the "flty" answer "JPEG", is
// compared as the int32 form of its packed key.
int32_t Enum(const char* text) { return int32_t(Key(text)); }

// "set flty 9 1246775367", "commit ...", "reset mcro 0"; a text record shows its text.
std::string Describe(int32_t method, const std::string& key, uint32_t type, int32_t value,
                     const std::string& text = {}) {
  // Set and commit lines carry the record's type, so a value sent with the wrong type fails the
  // comparison. Any method other than set and commit is printed as reset.
  std::ostringstream out;
  out << (method == kDispSetProperty ? "set " : method == kDispCommitProperty ? "commit " : "reset ")
      << key << ' ';
  // A reset passes its key and value as plain arguments rather than in a record, so its line has
  // no type and the caller passes 0 for it.
  if (method == kDispResetProperty) out << value;
  else if (type == kPropertyText) out << type << " \"" << text << '"';
  else out << type << ' ' << value;
  return out.str();
}

// The property calls the control received, in order.
inline std::vector<std::string>* gPropertyCalls = nullptr;
// Holds the first value each key was set to. emplace leaves an existing entry alone, so when a
// write sets a key twice the tables check its first value.
inline std::map<std::string, std::pair<uint32_t, int32_t>>* gFirstSet = nullptr;

// Logs every set, commit and reset before handing the call to CameraFakeControl. The base's
// answers and injected failures therefore still apply, and a refused call still appears in the log
// as its last entry.
class SettingsFakeControl : public CameraFakeControl {
 public:
  using CameraFakeControl::CameraFakeControl;
  int32_t Invoke(int32_t id, const DispatchArg* args, size_t count) override {
    if (id == kDispSetProperty || id == kDispCommitProperty) {
      // Set and commit carry a PropertyRecord through the first argument's pointer.
      auto* record = static_cast<const PropertyRecord*>(args[0].pointer);
      const std::string key = KeyText(record->key);
      // strnlen bounds the text by kPropertyTextBytes, so a field filled to its end without a
      // terminator is read no further than the field.
      const std::string text = record->type == kPropertyText
                                   ? std::string(record->value.text, strnlen(record->value.text, kPropertyTextBytes))
                                   : std::string();
      gPropertyCalls->push_back(Describe(id, key, record->type, record->value.number, text));
      // Commits are logged but not stored here, so gFirstSet holds only what a set sent.
      if (id == kDispSetProperty) gFirstSet->emplace(key, std::make_pair(record->type, record->value.number));
    } else if (id == kDispResetProperty) {
      // Reset takes the key in the first argument's value and the value in the second.
      gPropertyCalls->push_back(Describe(id, KeyText(uint32_t(args[0].value)), 0, args[1].value));
    }
    // Every call, logged or not, reaches the base control.
    return CameraFakeControl::Invoke(id, args, count);
  }
};

// A property a Write sends: SetProperty, then CommitProperty when commit is set.
struct Sent {
  const char* key;
  uint32_t type;
  int32_t value;
  bool commit;
};

// Builds the expected log for a list of sends. Each set line is followed by a commit line with the
// same type and value when commit is true, which is the order the fake records them in.
std::vector<std::string> Expand(std::initializer_list<Sent> sent) {
  std::vector<std::string> out;
  for (const Sent& s : sent) {
    out.push_back(Describe(kDispSetProperty, s.key, s.type, s.value));
    if (s.commit) out.push_back(Describe(kDispCommitProperty, s.key, s.type, s.value));
  }
  return out;
}

class SettingsTest : public CameraTest {
 protected:
  // After the base setup, registers a factory for each of the three control classes. Each factory
  // notes the class id in gFake->created and makes a SettingsFakeControl. The globals point at
  // this fixture's logs because the factories capture nothing but the class id.
  void SetUp() override {
    CameraTest::SetUp();
    gPropertyCalls = &m_calls;
    gFirstSet = &m_firstSet;
    for (const char* id : {kSerialControlClass, kPortControlClass, kUsbControlClass}) {
      std::string classId = id;
      // The lambda captures its own string copy of the class id for use whenever a control is
      // created.
      RegisterControlClass(classId, [classId] {
        gFake->created.push_back(classId);
        return std::make_unique<SettingsFakeControl>(classId);
      });
    }
  }
  // The globals are nulled after the base teardown, so no later use reaches this fixture's
  // destroyed members.
  void TearDown() override {
    CameraTest::TearDown();
    gPropertyCalls = nullptr;
    gFirstSet = nullptr;
  }

  // The camera's factory-like answers for every settings property of the model.
  void AnswerFactoryValues(int32_t model) {
    // Every settings property is answered as a number. "camf" is answered as text naming the
    // model.
    const std::pair<const char*, int32_t> common[] = {
        {"flty", Enum("JPEG")}, {"spre", 0},  {"smod", 1},    {"xmod", 1},   {"xcmp", 0},
        {"shut", 500000},       {"aper", 400}, {"wmod", 1},   {"wbcr", 16384}, {"wbcg", 16384},
        {"wbcb", 16384},        {"rmod", 1},   {"mcro", 1},   {"fmod", 1},   {"fdst", 1000},
        {"fmtd", 1},            {"zpos", 100}, {"mcap", 0},   {"ssiz", 1},   {"scpn", 4},
        {"stim", 0},            {"mtdy", 10},  {"bsiz", 1},   {"bcpn", 4},   {"fbti", 400},
        {"qbti", 400},          {"tsiz", 1},   {"tcpn", 4},   {"tldy", 60},  {"tcnt", 10},
    };
    // The same numeric answers serve both models; only the "camf" text differs.
    for (auto [key, value] : common) m_answers.SetNumber(key, value);
    m_answers.SetText("camf", model == kQV410 ? "CASIO QV410" : "CASIO QV460");
  }

  // Starts each camera from fresh answers, with status words 1 and 16 set and the factory values
  // in place before Open. Whatever opening asks for therefore gets them.
  std::unique_ptr<CProtocolCamera> OpenModel(int32_t model) {
    m_answers = CameraAnswers();
    m_answers.status[1] = 1;
    m_answers.status[16] = kCardBit;
    AnswerFactoryValues(model);
    CameraConnection conn = Connection();
    std::unique_ptr<CProtocolCamera> camera;
    if (model == kQV410) camera = Open<CCameraQV410>(conn);
    else camera = Open<CCameraQV460>(conn);
    // Opening makes its own property calls. Clearing both logs here leaves only the calls the test
    // itself causes.
    m_calls.clear();
    m_firstSet.clear();
    return camera;
  }

  // Filled by the fake, through gPropertyCalls, in call order.
  std::vector<std::string> m_calls;
  std::map<std::string, std::pair<uint32_t, int32_t>> m_firstSet;  // key -> type, value
};

// ---- fields by name, for the tables -------------------------------------------------------

enum Group { kPicture, kCapture };
// Lets a table name a field. group picks the Write and Read pair that covers it, and get and set
// pass every value through int32_t.
struct FieldAccess {
  Group group;
  std::function<int32_t(const CCamera&)> get;
  std::function<void(CCamera&, int32_t)> set;
};

// Picture fields are set through a conversion to the field's own declared type. Capture fields
// take the int32_t unchanged.
#define PICTURE_FIELD(f)                                                              \
  {#f, {kPicture, [](const CCamera& c) -> int32_t { return c.pictureSettings.f; }, \
        [](CCamera& c, int32_t v) { c.pictureSettings.f = decltype(c.pictureSettings.f)(v); }}}
#define CAPTURE_FIELD(f)                                                              \
  {#f, {kCapture, [](const CCamera& c) -> int32_t { return c.captureSettings.f; }, \
        [](CCamera& c, int32_t v) { c.captureSettings.f = v; }}}

// The map is built once, on the first call. at throws std::out_of_range for a name the map lacks,
// which ends the test with an error.
const FieldAccess& Field(const std::string& name) {
  static const std::map<std::string, FieldAccess> fields = {
      PICTURE_FIELD(flty), PICTURE_FIELD(smod), PICTURE_FIELD(xmod), PICTURE_FIELD(xcmp),
      PICTURE_FIELD(shut), PICTURE_FIELD(aper), PICTURE_FIELD(fmod), PICTURE_FIELD(fdst),
      PICTURE_FIELD(focus), PICTURE_FIELD(zpos), PICTURE_FIELD(wmod), PICTURE_FIELD(wbcr),
      PICTURE_FIELD(wbcg), PICTURE_FIELD(wbcb), PICTURE_FIELD(rmod), CAPTURE_FIELD(mcap),
      CAPTURE_FIELD(ssiz), CAPTURE_FIELD(scpn), CAPTURE_FIELD(stim), CAPTURE_FIELD(bsiz),
      CAPTURE_FIELD(bcpn), CAPTURE_FIELD(bint), CAPTURE_FIELD(tsiz), CAPTURE_FIELD(tcpn),
      CAPTURE_FIELD(tldy), CAPTURE_FIELD(tcnt),
  };
  return fields.at(name);
}

using Values = std::vector<std::pair<const char*, int32_t>>;

// ---- value tables --------------------------------------------------------------------------

constexpr int32_t kNotSent = INT32_MIN;  // a write sends no such property; a read is not answered
// A row whose code is kKept passes only when the read leaves the field holding this value, that
// is, when the answer is not taken.
constexpr int32_t kKept = 77;            // the field's value before a read that must keep it

enum Way { kBoth, kReadOnly, kWriteOnly };
struct TableRow {
  int32_t model;
  const char* field;
  int32_t code;
  Values properties;  // what a write of the code sends, and the answers that read as the code
  // Which halves of the test the row takes; a row defaults to both a write and a read.
  Way way = kBoth;
  Values before = {};  // other fields of the record for the write
};

// Each row's code is the field value, and its properties are the camera-side values for it.
// Example: for model 111 a write of zpos 11 sends 120, and a read also turns an answer of 117 into
// 11. A kNotSent property must be absent from the write and keeps its factory answer for the read.
const TableRow kTableRows[] = {
    // Shared by both models.
    {kQV410, "flty", 0, {{"flty", Enum("JPEG")}}},
    {kQV460, "flty", 1, {{"flty", Enum("FPX ")}}},
    {kQV410, "flty", 0, {{"flty", Enum("JFIF")}}, kReadOnly},
    {kQV460, "flty", kKept, {{"flty", Enum("TIFF")}}, kReadOnly},
    {kQV410, "smod", 0, {{"smod", 1}, {"spre", 0}}},
    {kQV410, "smod", 1, {{"smod", 2}, {"spre", 0}}},
    {kQV460, "smod", 2, {{"smod", 3}, {"spre", 0}}},
    {kQV460, "smod", 3, {{"smod", 2}, {"spre", 1}}},
    {kQV410, "smod", kKept, {{"smod", 5}, {"spre", 5}}, kReadOnly},
    {kQV410, "xmod", 0, {{"xmod", 1}}},
    {kQV410, "xmod", 1, {{"xmod", 2}, {"shut", 500000}}},
    {kQV460, "xmod", 2, {{"xmod", 3}, {"shut", kNotSent}}},
    {kQV460, "xmod", kKept, {{"xmod", 4}}, kReadOnly},
    {kQV410, "xcmp", -200, {{"xcmp", -200}}},
    {kQV460, "xcmp", 150, {{"xcmp", 150}}},
    {kQV410, "xcmp", kKept, {{"xcmp", 40000}}, kReadOnly},  // does not fit the 16-bit field
    {kQV410, "shut", 2000000, {{"shut", 2000000}}, kBoth, {{"xmod", 1}}},
    {kQV460, "shut", 2000000, {{"shut", kNotSent}}, kWriteOnly, {{"xmod", 0}}},
    {kQV460, "aper", 1100, {{"aper", 1100}}, kBoth, {{"xmod", 2}}},
    {kQV460, "aper", 1100, {{"aper", kNotSent}}, kWriteOnly, {{"xmod", 1}}},
    {kQV410, "aper", 400, {{"aper", 400}}, kReadOnly},
    {kQV410, "wmod", 0, {{"wmod", 1}}},
    {kQV410, "wmod", 1, {{"wmod", 3}}},
    {kQV460, "wmod", 2, {{"wmod", 6}}},
    {kQV460, "wmod", 3, {{"wmod", 9}}},
    {kQV410, "wmod", kKept, {{"wmod", 2}}, kReadOnly},
    // The fixed balance: all three coefficients 0.25, whatever the fields hold.
    {kQV410, "wmod", 4, {{"wmod", 11}, {"wbcr", 16384}, {"wbcg", 16384}, {"wbcb", 16384}}, kBoth,
     {{"wbcr", 5000}, {"wbcg", 1000}, {"wbcb", 15999}}},
    {kQV460, "wmod", 4, {{"wmod", 11}, {"wbcr", 16384}, {"wbcg", 16384}, {"wbcb", 16384}}, kBoth},
    {kQV460, "wmod", 5, {{"wmod", 11}, {"wbcr", 32768}, {"wbcg", 16384}, {"wbcb", 16384}}, kBoth,
     {{"wbcr", 2000}}},
    {kQV410, "wbcr", 1000, {{"wbcr", 16384}}, kBoth, {{"wmod", 5}}},
    {kQV410, "wbcg", 15999, {{"wbcg", 262127}}, kBoth, {{"wmod", 5}}},
    {kQV460, "wbcb", 2500, {{"wbcb", 40960}}, kBoth, {{"wmod", 0}}},
    {kQV460, "wbcr", 1000, {{"wbcr", 16383}}, kReadOnly},   // rounds to the nearest
    {kQV410, "wbcg", 0, {{"wbcg", 0}}, kReadOnly},
    {kQV410, "wbcb", kKept, {{"wbcb", 65536 * 20}}, kReadOnly},  // 80000 does not fit
    {kQV410, "rmod", 1, {{"rmod", 1}}},
    {kQV460, "rmod", 0, {{"rmod", 2}}},
    {kQV460, "rmod", kKept, {{"rmod", 3}}, kReadOnly},
    // Focus and zoom, model 111.
    {kQV410, "focus", 1, {{"mcro", 1}, {"zpos", 100}}},
    {kQV410, "focus", 3, {{"mcro", 2}, {"zpos", kNotSent}}, kWriteOnly},
    {kQV410, "focus", 3, {{"mcro", 2}}, kReadOnly},
    {kQV410, "focus", 1, {{"mcro", 7}}, kReadOnly},
    {kQV410, "fmod", 0, {{"fmod", kNotSent}, {"fdst", kNotSent}}, kBoth},
    {kQV410, "zpos", 10, {{"zpos", 100}}},
    {kQV410, "zpos", 11, {{"zpos", 120}}},
    {kQV410, "zpos", 12, {{"zpos", 140}}},
    {kQV410, "zpos", 13, {{"zpos", 180}}},
    {kQV410, "zpos", 14, {{"zpos", 200}}},
    {kQV410, "zpos", 11, {{"zpos", 117}}, kReadOnly},
    {kQV410, "zpos", 12, {{"zpos", 141}}, kReadOnly},
    {kQV410, "zpos", 13, {{"zpos", 175}}, kReadOnly},
    {kQV410, "zpos", 13, {{"zpos", 176}}, kReadOnly},
    {kQV410, "zpos", kKept, {{"zpos", 160}}, kReadOnly},
    // Focus and zoom, model 110.
    {kQV460, "fmod", 1, {{"fmod", 3}, {"fdst", 1000}}},
    {kQV460, "fmod", 0, {{"fmod", 1}, {"fdst", kNotSent}}},
    {kQV460, "fmod", 0, {{"fmod", 2}}, kReadOnly},
    {kQV460, "fdst", 25, {{"fdst", 25}}, kBoth, {{"fmod", 1}}},
    {kQV460, "focus", 1, {{"fmtd", 1}}},
    {kQV460, "focus", 2, {{"fmtd", 2}, {"zpos", 100}}},
    {kQV460, "focus", 3, {{"fmtd", kNotSent}, {"zpos", kNotSent}}, kWriteOnly},
    {kQV460, "zpos", 0, {{"zpos", 100}}},
    {kQV460, "zpos", 1, {{"zpos", 140}}},
    {kQV460, "zpos", 2, {{"zpos", 160}}},
    {kQV460, "zpos", 3, {{"zpos", 200}}},
    {kQV460, "zpos", 4, {{"zpos", 220}}},
    {kQV460, "zpos", 5, {{"zpos", 260}}},
    {kQV460, "zpos", 6, {{"zpos", 300}}},
    {kQV460, "zpos", 1, {{"zpos", 135}}, kReadOnly},
    {kQV460, "zpos", 2, {{"zpos", 167}}, kReadOnly},
    {kQV460, "zpos", 2, {{"zpos", 168}}, kReadOnly},
    {kQV460, "zpos", 2, {{"zpos", 170}}, kReadOnly},
    {kQV460, "zpos", 3, {{"zpos", 197}}, kReadOnly},
    {kQV460, "zpos", 4, {{"zpos", 229}}, kReadOnly},
    {kQV460, "zpos", 4, {{"zpos", 230}}, kReadOnly},
    {kQV460, "zpos", 5, {{"zpos", 262}}, kReadOnly},
    {kQV460, "zpos", kKept, {{"zpos", 120}}, kReadOnly},
    // Capture settings.
    {kQV410, "mcap", 0, {{"mcap", 0}}},
    {kQV460, "mcap", 1, {{"mcap", 1}}},
    {kQV410, "mcap", 2, {{"mcap", 2}}},
    {kQV410, "mcap", kKept, {{"mcap", 3}}, kReadOnly},
    {kQV410, "ssiz", 3, {{"ssiz", 1}}},
    {kQV410, "ssiz", 4, {{"ssiz", 3}}},
    {kQV410, "ssiz", kKept, {{"ssiz", 2}}, kReadOnly},
    {kQV460, "ssiz", 0, {{"ssiz", 1}}},
    {kQV460, "ssiz", 1, {{"ssiz", 2}}},
    {kQV460, "ssiz", 2, {{"ssiz", 3}}},
    {kQV460, "ssiz", kKept, {{"ssiz", 4}}, kReadOnly},
    {kQV410, "tsiz", 4, {{"tsiz", 3}}},
    {kQV460, "tsiz", 1, {{"tsiz", 2}}},
    {kQV410, "scpn", 1, {{"scpn", 4}}},
    {kQV410, "bcpn", 2, {{"bcpn", 3}}},
    {kQV460, "tcpn", 3, {{"tcpn", 2}}},
    {kQV460, "scpn", kKept, {{"scpn", 1}}, kReadOnly},
    {kQV410, "stim", 0, {{"stim", 0}, {"mtdy", kNotSent}}},
    {kQV460, "stim", 10, {{"stim", 1}, {"mtdy", 10}}},
    {kQV410, "stim", 10, {{"stim", 5}, {"mtdy", 65536 + 10}}, kReadOnly},  // "mtdy" as int16
    {kQV410, "bint", 500, {{"bsiz", 1}, {"fbti", 500}, {"qbti", kNotSent}}, kBoth, {{"bsiz", 3}}},
    {kQV410, "bint", 90, {{"bsiz", 3}, {"qbti", 90}, {"fbti", kNotSent}}, kBoth, {{"bsiz", 4}}},
    {kQV460, "bint", 700, {{"bsiz", 1}, {"fbti", 700}, {"qbti", kNotSent}}, kBoth, {{"bsiz", 0}}},
    {kQV460, "bint", 800, {{"bsiz", 3}, {"qbti", 800}, {"fbti", kNotSent}}, kBoth, {{"bsiz", 2}}},
    {kQV410, "tldy", 86400, {{"tldy", 86400}}},
    {kQV460, "tcnt", 1000, {{"tcnt", 1000}}},
};

// Each row gets a freshly opened camera, so nothing a previous row wrote or read carries over.
TEST_F(SettingsTest, EveryValueTableBothWaysForBothModels) {
  for (const TableRow& row : kTableRows) {
    SCOPED_TRACE(testing::Message() << row.model << ' ' << row.field << ' ' << row.code);
    const FieldAccess& field = Field(row.field);
    auto camera = OpenModel(row.model);
    if (row.way != kReadOnly) {
      // The before fields go in first, so a row's own field wins if it is also among them.
      for (auto [name, value] : row.before) Field(name).set(*camera, value);
      field.set(*camera, row.code);
      if (field.group == kPicture) camera->WritePictureSettings();
      else camera->WriteCaptureSettings();
      EXPECT_EQ(camera->pendingError, 0);
      // Properties the row does not list are not checked, so a row states only the sends that
      // depend on its code.
      for (auto [key, value] : row.properties) {
        auto sent = m_firstSet.find(key);
        if (value == kNotSent) {
          EXPECT_EQ(sent, m_firstSet.end()) << key << " was sent";
        } else if (sent == m_firstSet.end()) {
          ADD_FAILURE() << key << " was not sent";
        } else {
          // Compares the value of the key's first set; the type is kept in m_firstSet but not
          // checked here.
          EXPECT_EQ(sent->second.second, value) << key;
        }
      }
    }
    // For a row that does both, the read runs on the camera the write just used, with the row's
    // values set as answers.
    if (row.way != kWriteOnly) {
      for (auto [key, value] : row.properties)
        if (value != kNotSent) m_answers.SetNumber(key, value);
      // The field is set to kKept just before the read, so a read that ignores or rejects the
      // answer shows as kKept.
      field.set(*camera, kKept);
      if (field.group == kPicture) camera->ReadPictureSettings();
      else camera->ReadCaptureSettings();
      EXPECT_EQ(camera->pendingError, 0);
      EXPECT_EQ(field.get(*camera), row.code);
    }
  }
}

// ---- what a Write sends ------------------------------------------------------------------

TEST_F(SettingsTest, WritesSendEveryPropertyInOrderWithItsTypeAndCommit) {
  // One case per model with every field set. The log must hold the whole write, picture then
  // capture, and nothing more.
  const uint32_t E = kPropertyEnumeration, N = kPropertyNumber, F = kPropertyFixed;
  {
    auto camera = OpenModel(kQV410);
    camera->pictureSettings = {1, 3, 1, -100, 0, 2000000, 400, 0, 0, 0, 1, 12, 5, 2000, 1500, 3000, 0, 0};
    camera->captureSettings = {2, 4, 2, 10, 3, 3, 640, 4, 1, 120, 50};
    camera->WritePictureSettings();
    camera->WriteCaptureSettings();
    EXPECT_EQ(camera->pendingError, 0);
    // For model 111, the commit flags show that xcmp, mcro, zpos, mcap and stim are set without a
    // commit. The fixed coefficients 32768, 24576 and 49152 are the record's 2000, 1500 and 3000
    // at 16384 per 1000. shut is sent rather than aper, and fbti rather than qbti.
    EXPECT_EQ(m_calls, Expand({{"flty", E, Enum("FPX "), true}, {"smod", E, 2, true},
                               {"spre", E, 1, true},         {"xmod", E, 2, true},
                               {"xcmp", N, -100, false},     {"shut", N, 2000000, true},
                               {"wmod", E, 11, true},        {"wbcr", F, 32768, true},
                               {"wbcg", F, 24576, true},     {"wbcb", F, 49152, true},
                               {"rmod", E, 2, true},         {"mcro", E, 1, false},
                               {"zpos", N, 140, false},      {"mcap", E, 2, false},
                               {"ssiz", E, 3, true},         {"scpn", N, 3, true},
                               {"stim", E, 1, false},        {"mtdy", N, 10, true},
                               {"bsiz", E, 1, true},         {"bcpn", N, 2, true},
                               {"fbti", N, 640, true},       {"tsiz", E, 3, true},
                               {"tcpn", N, 4, true},         {"tldy", N, 120, true},
                               {"tcnt", N, 50, true}}));
  }
  {
    auto camera = OpenModel(kQV460);
    camera->pictureSettings = {0, 0, 2, 200, 0, 0, 1200, 0, 1, 300, 2, 4, 4, 1000, 1000, 1000, 0, 1};
    camera->captureSettings = {0, 0, 1, 0, 1, 1, 400, 2, 3, 20, 2};
    camera->WritePictureSettings();
    camera->WriteCaptureSettings();
    EXPECT_EQ(camera->pendingError, 0);
    // For model 110, aper is sent instead of shut and qbti instead of fbti. fmod, fdst and fmtd
    // take the place of mcro, and fmtd joins the uncommitted sets. No mtdy follows an stim of 0.
    EXPECT_EQ(m_calls, Expand({{"flty", E, Enum("JPEG"), true}, {"smod", E, 1, true},
                               {"spre", E, 0, true},          {"xmod", E, 3, true},
                               {"xcmp", N, 200, false},       {"aper", N, 1200, true},
                               {"wmod", E, 11, true},         {"wbcr", F, 16384, true},
                               {"wbcg", F, 16384, true},      {"wbcb", F, 16384, true},
                               {"rmod", E, 1, true},          {"fmod", N, 3, true},
                               {"fdst", N, 300, true},        {"fmtd", N, 2, false},
                               {"zpos", N, 220, false},       {"mcap", E, 0, false},
                               {"ssiz", E, 1, true},          {"scpn", N, 4, true},
                               {"stim", E, 0, false},         {"bsiz", E, 2, true},
                               {"bcpn", N, 4, true},          {"qbti", N, 400, true},
                               {"tsiz", E, 3, true},          {"tcpn", N, 2, true},
                               {"tldy", N, 20, true},         {"tcnt", N, 2, true}}));
  }
}

// Each row puts one code outside its table into a field, then checks the fault code and which
// property the write reached. An empty lastSent means the write stopped before its first send.
TEST_F(SettingsTest, AWriteStopsAtACodeOutsideItsTableAfterSendingTheOnesBefore) {
  struct Row {
    int32_t model;
    const char* field;
    int32_t code;
    int32_t fault;
    const char* lastSent;  // the last property set before the stop, or "" for none
  };
  const Row rows[] = {
      {kQV410, "flty", 2, 40, ""},       {kQV460, "smod", 4, 41, "flty"},
      {kQV410, "xmod", 3, 42, "spre"},   {kQV460, "wmod", 6, 48, "aper"},
      {kQV410, "zpos", 15, 47, "mcro"},  {kQV460, "zpos", 7, 47, "fmtd"},
      {kQV460, "focus", 0, 46, "fmod"},  {kQV410, "mcap", 3, 53, ""},
      {kQV410, "ssiz", 0, 54, "mcap"},   {kQV460, "scpn", 0, 56, "ssiz"},
      {kQV460, "bsiz", 3, 57, "stim"},   {kQV410, "bcpn", 4, 58, "bsiz"},
      {kQV460, "tsiz", 5, 60, "fbti"},   {kQV410, "tcpn", 0, 61, "tsiz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.model << ' ' << row.field);
    auto camera = OpenModel(row.model);
    // Aperture priority on model 110, so that "aper" is sent before "wmod".
    if (row.model == kQV460) camera->pictureSettings.xmod = 2;
    const FieldAccess& field = Field(row.field);
    field.set(*camera, row.code);
    if (field.group == kPicture) camera->WritePictureSettings();
    else camera->WriteCaptureSettings();
    EXPECT_EQ(camera->pendingError, row.fault);
    // The last logged line may be either the set or the commit of the last property reached.
    const std::string last = m_calls.empty() ? "" : m_calls.back();
    if (*row.lastSent == '\0') EXPECT_TRUE(m_calls.empty());
    else EXPECT_NE(last.find(std::string(" ") + row.lastSent + " "), std::string::npos) << last;
  }
}

TEST_F(SettingsTest, AFailedLinkCallStopsAWriteAndAReadWithItsMappedCode) {
  auto camera = OpenModel(kQV410);
  // The second commit ("smod") is refused: nothing after it is sent.
  m_answers.failFromCall[kDispCommitProperty] = {2, -101005};
  camera->WritePictureSettings();
  // The refused code -101005 comes back as 72.
  EXPECT_EQ(camera->pendingError, 72);
  // The four lines are the set and commit of flty, then the set of smod and its refused commit,
  // which the fake logged before passing it on.
  EXPECT_EQ(m_calls.size(), 4u);
  EXPECT_EQ(m_calls.back(), "commit smod 9 2");

  // A read stops at the failed get and keeps what it read so far.
  m_answers.failFromCall.clear();
  // A failed get of wmod. xmod, read before it, takes the answer 3 as code 2, while wbcr, read
  // after it, keeps 1234 although 32768 is answered.
  m_answers.propertyFailures[Key("wmod")] = -100016;
  m_answers.SetNumber("xmod", 3);
  m_answers.SetNumber("wbcr", 32768);
  camera->pictureSettings.wbcr = 1234;
  camera->ReadPictureSettings();
  // The -100016 failure is mapped to 80.
  EXPECT_EQ(camera->pendingError, 80);
  EXPECT_EQ(camera->pictureSettings.xmod, 2);
  EXPECT_EQ(camera->pictureSettings.wbcr, 1234);

  m_answers.propertyFailures.clear();
  m_answers.propertyFailures[Key("fbti")] = -100016;
  camera->captureSettings.tcnt = 5;
  // The pending 80 is cleared first because the capture read does not clear a pending code itself,
  // as the next test shows.
  camera->ClearError();
  camera->ReadCaptureSettings();
  EXPECT_EQ(camera->pendingError, 80);
  // ssiz is read before fbti, and its factory answer 1 gives code 3 on model 111. tcnt is read
  // after and keeps 5.
  EXPECT_EQ(camera->captureSettings.ssiz, 3);
  EXPECT_EQ(camera->captureSettings.tcnt, 5);
}

// The capture read leaves a code already pending: it is the one read of the settings that does
// not clear it first.
TEST_F(SettingsTest, TheCaptureReadKeepsACodeAlreadyPending) {
  auto camera = OpenModel(kQV460);
  camera->pendingError = 5;
  // The capture read leaves 5 in place while still reading bint as 400 from the factory answers.
  camera->ReadCaptureSettings();
  EXPECT_EQ(camera->pendingError, 5);
  EXPECT_EQ(camera->captureSettings.bint, 400);
  camera->pendingError = 5;
  // The picture read starts by clearing the pending code, so the 5 is gone after a clean read.
  camera->ReadPictureSettings();
  EXPECT_EQ(camera->pendingError, 0);
}

TEST_F(SettingsTest, AnUnexpectedFocusMethodOnModel110StopsTheReadAsACommunicationError) {
  auto camera = OpenModel(kQV460);
  // An fmtd answer of 3 stops the model 110 read with 86. fdst, read earlier, holds 500, and the
  // zpos answer is not taken.
  m_answers.SetNumber("fdst", 500);
  m_answers.SetNumber("fmtd", 3);
  m_answers.SetNumber("zpos", 300);
  camera->ReadPictureSettings();
  EXPECT_EQ(camera->pendingError, 86);
  EXPECT_EQ(camera->pictureSettings.fdst, 500);  // read before the stop
  EXPECT_EQ(camera->pictureSettings.zpos, 0);    // not read
  // MapError turns the pending 86 into the public result -1006.
  camera->MapError();
  EXPECT_EQ(camera->publicResult, -1006);
}

// ---- checks ------------------------------------------------------------------------------

struct CheckRow {
  int32_t model;
  // Name and value pairs applied to a copy of the current settings to make the record passed to
  // the Set call.
  Values fields;
  int32_t code;
  int32_t captureMode = 0;  // what the camera answers for "mcap"
};

// Rows test each check's bound on one side or both. The last rows fail several checks at once, and
// the first check in order decides the code. Example: model 110 with xmod 2 and aper 300 passes
// when mcap answers 0 but fails with 65 when it answers 1.
TEST_F(SettingsTest, PictureChecksComeInOrderWithTheirCodes) {
  const CheckRow rows[] = {
      {kQV410, {}, 0},
      {kQV460, {}, 0},
      {kQV410, {{"flty", 2}}, 40},
      {kQV460, {{"flty", -1}}, 40},
      {kQV410, {{"smod", 4}}, 41},
      {kQV410, {{"xmod", 2}}, 42},
      {kQV460, {{"xmod", 3}}, 42},
      {kQV460, {{"xmod", 2}, {"aper", 300}}, 0},
      {kQV410, {{"xmod", 1}}, 64, 1},
      {kQV460, {{"xmod", 1}}, 64, 1},
      {kQV460, {{"xmod", 2}, {"aper", 300}}, 65, 1},
      {kQV410, {{"xmod", 0}}, 0, 1},
      {kQV410, {{"xcmp", 201}}, 43},
      {kQV460, {{"xcmp", -201}}, 43},
      {kQV410, {{"xcmp", -200}}, 0},
      {kQV410, {{"xmod", 1}, {"shut", 499999}}, 44},
      {kQV460, {{"xmod", 1}, {"shut", 16000001}}, 44},
      {kQV460, {{"xmod", 1}, {"shut", 16000000}}, 0},
      {kQV410, {{"xmod", 0}, {"shut", 0}}, 0},
      {kQV410, {{"aper", 280}}, 45},
      {kQV460, {{"xmod", 0}, {"aper", 280}}, 0},
      {kQV460, {{"xmod", 2}, {"aper", 280}}, 45},
      {kQV460, {{"xmod", 2}, {"aper", 2201}}, 45},
      {kQV460, {{"fmod", 1}, {"fdst", 24}}, 52},
      {kQV460, {{"fmod", 0}, {"fdst", 24}}, 0},
      {kQV410, {{"fmod", 1}, {"fdst", 0}}, 0},
      {kQV410, {{"focus", 2}}, 46},
      {kQV410, {{"focus", 3}}, 0},
      {kQV460, {{"focus", 3}}, 46},
      {kQV460, {{"focus", 2}}, 0},
      {kQV410, {{"zpos", 9}}, 47},
      {kQV410, {{"zpos", 15}}, 47},
      {kQV460, {{"zpos", 7}}, 47},
      {kQV460, {{"zpos", 6}}, 0},
      {kQV410, {{"wmod", 6}}, 48},
      {kQV460, {{"wmod", 5}, {"wbcr", 999}}, 49},
      {kQV460, {{"wmod", 5}, {"wbcg", 16000}}, 50},
      {kQV410, {{"wmod", 5}, {"wbcb", 999}}, 51},
      {kQV410, {{"wmod", 5}, {"wbcb", 15999}}, 0},
      {kQV410, {{"wmod", 4}, {"wbcr", 0}}, 0},
      // The first failing test wins.
      {kQV410, {{"flty", 2}, {"smod", 9}}, 40},
      {kQV460, {{"xmod", 1}, {"xcmp", 300}}, 64, 1},
      {kQV410, {{"aper", 280}, {"focus", 2}}, 45},
      {kQV460, {{"focus", 0}, {"zpos", 9}, {"wmod", 9}}, 46},
      {kQV410, {{"wmod", 5}, {"wbcr", 999}, {"wbcg", 999}}, 49},
  };
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    auto camera = OpenModel(row.model);
    // The answer must be in place before SetPictureSettings, which reads mcap and keeps the answer
    // in captureModeCache even when a check fails.
    m_answers.SetNumber("mcap", row.captureMode);
    // wanted is built by changing the listed fields and then restoring the camera's own record.
    // The call therefore gets a full record that differs only in those fields.
    const PictureSettings before = camera->pictureSettings;
    for (auto [name, value] : row.fields) Field(name).set(*camera, value);
    const PictureSettings wanted = camera->pictureSettings;
    camera->pictureSettings = before;
    camera->SetPictureSettings(&wanted);
    EXPECT_EQ(camera->pendingError, row.code);
    EXPECT_EQ(camera->captureModeCache, row.captureMode);
    // A passing record is taken whole; a failing one leaves the camera's record byte for byte as
    // it was.
    const PictureSettings& expected = row.code == 0 ? wanted : before;
    EXPECT_EQ(std::memcmp(&camera->pictureSettings, &expected, sizeof expected), 0);
  }
}

// With every check passing, the failed mcap get leaves 80 pending. With flty 7, the check's 40 is
// what remains.
TEST_F(SettingsTest, AFailedCaptureModeReadStaysPendingOnlyWhenEveryTestPasses) {
  auto camera = OpenModel(kQV410);
  m_answers.propertyFailures[Key("mcap")] = -100016;
  PictureSettings wanted = camera->pictureSettings;
  camera->SetPictureSettings(&wanted);
  EXPECT_EQ(camera->pendingError, 80);
  wanted.flty = 7;
  camera->SetPictureSettings(&wanted);
  EXPECT_EQ(camera->pendingError, 40);
}

// Same shape as the picture checks, without the mcap answer. Example: with bsiz 3 on model 111, a
// bint of 319 fails with 59 and 320 passes; with bsiz 4, 79 fails and 80 passes. On model 110, 359
// and 10001 fail, while 360 with bsiz 2 passes.
TEST_F(SettingsTest, CaptureChecksComeInOrderWithTheirCodes) {
  const CheckRow rows[] = {
      {kQV410, {}, 0},
      {kQV460, {}, 0},
      {kQV410, {{"mcap", 3}}, 53},
      {kQV410, {{"ssiz", 2}}, 54},
      {kQV460, {{"ssiz", 3}}, 54},
      {kQV410, {{"scpn", 0}}, 56},
      {kQV460, {{"scpn", 4}}, 56},
      {kQV410, {{"stim", 61}}, 55},
      {kQV460, {{"stim", -1}}, 55},
      {kQV460, {{"stim", 60}}, 0},
      {kQV410, {{"bsiz", 5}}, 57},
      {kQV460, {{"bsiz", -1}}, 57},
      {kQV410, {{"bcpn", 4}}, 58},
      {kQV410, {{"bsiz", 3}, {"bint", 300}}, 59},
      {kQV460, {{"bint", 300}}, 59},
      {kQV410, {{"bsiz", 3}, {"bint", 319}}, 59},
      {kQV410, {{"bsiz", 3}, {"bint", 320}}, 0},
      {kQV410, {{"bsiz", 4}, {"bint", 80}}, 0},
      {kQV410, {{"bsiz", 4}, {"bint", 79}}, 59},
      {kQV460, {{"bint", 359}}, 59},
      {kQV460, {{"bsiz", 2}, {"bint", 360}}, 0},
      {kQV460, {{"bint", 10001}}, 59},
      {kQV410, {{"tsiz", 0}}, 60},
      {kQV460, {{"tsiz", 4}}, 60},
      {kQV410, {{"tcpn", 0}}, 61},
      {kQV410, {{"tldy", 19}}, 62},
      {kQV460, {{"tldy", 86401}}, 62},
      {kQV410, {{"tcnt", 1}}, 63},
      {kQV460, {{"tcnt", 1001}}, 63},
      // The first failing test wins: scpn is tested before stim, bint before tsiz.
      {kQV410, {{"mcap", 9}, {"ssiz", 9}}, 53},
      {kQV460, {{"scpn", 0}, {"stim", 99}}, 56},
      {kQV410, {{"stim", 99}, {"bsiz", 9}}, 55},
      {kQV460, {{"bint", 0}, {"tsiz", 9}, {"tcnt", 0}}, 59},
  };
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    auto camera = OpenModel(row.model);
    camera->captureSettings.bint = 400;  // model 110's own default of 320 is below its limit
    const CaptureSettings before = camera->captureSettings;
    for (auto [name, value] : row.fields) Field(name).set(*camera, value);
    const CaptureSettings wanted = camera->captureSettings;
    camera->captureSettings = before;
    camera->SetCaptureSettings(&wanted);
    EXPECT_EQ(camera->pendingError, row.code);
    const CaptureSettings& expected = row.code == 0 ? wanted : before;
    EXPECT_EQ(std::memcmp(&camera->captureSettings, &expected, sizeof expected), 0);
  }
}

TEST_F(SettingsTest, InfoBlockChecksComeInOrderWithTheirCodes) {
  // Every field is in range; each row changes one word of a copy of this record.
  const CameraInfoBlock good = {1, 5, 65535, 100, 3000, 7, 1, 99, -3, 2, 1, 10, 5};
  struct Row {
    size_t word;  // the field of CameraInfoBlock, counted from 0
    int32_t value;
    int32_t code;
  };
  // Word 4 fails at both -1 and 3001, and word 7 at both 0 and 100, so both ends of those ranges
  // are tested.
  const Row rows[] = {
      {0, 2, 30},   {1, 4, 31},   {2, 65536, 32}, {3, 4, 33},  {4, -1, 34},  {4, 3001, 34},
      {6, 2, 35},   {7, 0, 36},   {7, 100, 36},   {10, 0, 37}, {11, 11, 38}, {12, 0, 39},
  };
  auto camera = OpenModel(kQV410);
  camera->SetInfoBlock(&good);
  EXPECT_EQ(camera->pendingError, 0);
  EXPECT_EQ(std::memcmp(&camera->info, &good, sizeof good), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    CameraInfoBlock wanted = good;
    // The record is addressed as consecutive int32_t words, counted from 0, to change one field by
    // its index.
    reinterpret_cast<int32_t*>(&wanted)[row.word] = row.value;
    camera->SetInfoBlock(&wanted);
    EXPECT_EQ(camera->pendingError, row.code);
    // After each failing check, info still holds good.
    EXPECT_EQ(std::memcmp(&camera->info, &good, sizeof good), 0);
  }
  // vmod and irev both out of range: vmod is tested first.
  CameraInfoBlock two = good;
  two.vmod = 5;
  two.irev = 9999;
  camera->SetInfoBlock(&two);
  EXPECT_EQ(camera->pendingError, 30);
}

// ---- information, name, reset --------------------------------------------------------------

TEST_F(SettingsTest, WriteCameraInfoSendsTheNameThenEveryInformationProperty) {
  // With wantFirst and wantSecond set, the name is sent as text first, then thirteen information
  // properties, each set and committed.
  auto camera = OpenModel(kQV460);
  char caller[] = "FIELD CAMERA";
  camera->namePtr = caller;
  camera->wantFirst = 1;
  camera->wantSecond = 1;
  camera->info = {1, 90, 180, 300, 12, 5, 1, 20, 0, 2, 5, 6, 7};
  camera->WriteCameraInfo();
  EXPECT_EQ(camera->pendingError, 0);
  const uint32_t E = kPropertyEnumeration, N = kPropertyNumber;
  // "cmne" is a text property, so its lines show the quoted name.
  std::vector<std::string> expected = {"set cmne 8 \"FIELD CAMERA\"", "commit cmne 8 \"FIELD CAMERA\""};
  for (const std::string& line :
       Expand({{"vmod", N, 1, true}, {"bttc", N, 90, true}, {"btpd", N, 180, true},
               {"acpd", N, 300, true}, {"irev", N, 12, true}, {"ssvl", N, 1, true},
               {"rgnc", E, 8, true}, {"ssdr", N, 20, true}, {"ssis", E, 0, true},
               {"sslp", E, 1, true}, {"pbbr", N, 5, true}, {"pbtr", N, 6, true},
               {"pbgr", N, 7, true}}))
    expected.push_back(line);
  EXPECT_EQ(m_calls, expected);
  // The name that was sent is also kept in camera->name.
  EXPECT_STREQ(camera->name, "FIELD CAMERA");

  // Region 0 is sent as 1; a region the table lacks stops after the six before it.
  m_calls.clear();
  // Without wantFirst the name is not sent, so the rgnc set lands at index 12, after six
  // set-and-commit pairs.
  camera->wantFirst = 0;
  camera->info.rgnc = 0;
  camera->WriteCameraInfo();
  EXPECT_EQ(m_calls[12], "set rgnc 9 1");
  m_calls.clear();
  // rgnc 2 has no table entry, so the write ends with 35 after the six properties before rgnc,
  // twelve lines in all.
  camera->info.rgnc = 2;
  camera->WriteCameraInfo();
  EXPECT_EQ(camera->pendingError, 35);
  EXPECT_EQ(m_calls.size(), 12u);
}

TEST_F(SettingsTest, CameraNamesUpTo63CharactersAreSentCutToTheNameField) {
  auto camera = OpenModel(kQV410);
  camera->wantFirst = 1;
  // A 63-character name is accepted but only 31 characters reach the name field. A 64-character
  // name is refused with 5 before anything is sent, and a null pointer gives 6.
  std::string name63(63, 'N'), name64(64, 'N');
  camera->namePtr = name63.data();
  camera->WriteCameraInfo();
  EXPECT_EQ(camera->pendingError, 0);
  const std::string sent31 = "set cmne 8 \"" + std::string(31, 'N') + "\"";
  // Only wantFirst is set on this camera, so the name's set and commit are the whole log.
  ASSERT_EQ(m_calls.size(), 2u);
  EXPECT_EQ(m_calls[0], sent31);

  m_calls.clear();
  camera->namePtr = name64.data();
  camera->WriteCameraInfo();
  EXPECT_EQ(camera->pendingError, 5);
  EXPECT_TRUE(m_calls.empty());

  camera->namePtr = nullptr;
  camera->WriteCameraInfo();
  EXPECT_EQ(camera->pendingError, 6);

  // WriteCameraName sends the name field; a refused commit is mapped.
  std::snprintf(camera->name, sizeof camera->name, "%s", "OFFICE");
  m_answers.failFromCall[kDispCommitProperty] = {1, -100016};
  camera->WriteCameraName();
  EXPECT_EQ(camera->pendingError, 80);
  // The refused commit was logged before it failed, so the log still holds both lines while the
  // pending code is 80.
  EXPECT_EQ(m_calls, (std::vector<std::string>{"set cmne 8 \"OFFICE\"", "commit cmne 8 \"OFFICE\""}));
}

// Splits the tags on whitespace into expected reset lines, each with the value 0.
std::vector<std::string> Resets(const std::string& tags) {
  std::vector<std::string> out;
  std::istringstream in(tags);
  for (std::string tag; in >> tag;) out.push_back("reset " + tag + " 0");
  return out;
}

TEST_F(SettingsTest, ResetSettingsResetsTheModelsTagsInOrderAndStopsAtAFailure) {
  const std::string qv410 =
      "flty smod spre xmod xcmp shut aper mcro zpos wmod wbcr wbcg wbcb rmod mcap ssiz scpn mtdy "
      "stim bsiz bcpn fbti qbti tsiz tcpn tldy tcnt cmne vmod bttc btpd acpd irev ssvl rgnc ssdr "
      "ssis sslp pbbr pbtr pbgr";
  const std::string qv460 =
      "flty smod spre xmod xcmp shut aper fmod fdst fmtd zpos wmod wbcr wbcg wbcb rmod mcap ssiz "
      "scpn mtdy stim bsiz bcpn fbti qbti tsiz tcpn tldy tcnt cmne vmod dfmt tfmt bttc btpd acpd "
      "irev ssvl rgnc ssdr ssis sslp pbbr pbtr pbgr";
  {
    auto camera = OpenModel(kQV410);
    camera->ResetSettings();
    EXPECT_EQ(camera->pendingError, 0);
    EXPECT_EQ(m_calls, Resets(qv410));
    // 41 tags for model 111 and 45 for model 110. The 110 list has fmod, fdst and fmtd in place of
    // mcro, and adds dfmt and tfmt.
    EXPECT_EQ(m_calls.size(), 41u);
  }
  {
    auto camera = OpenModel(kQV460);
    camera->ResetSettings();
    EXPECT_EQ(camera->pendingError, 0);
    EXPECT_EQ(m_calls, Resets(qv460));
    EXPECT_EQ(m_calls.size(), 45u);

    m_calls.clear();
    // Clearing the counts makes the tenth reset of this second run, fmtd, the refused one. The log
    // then holds the nine resets before it and the refused call, and nothing after.
    m_answers.callCounts.clear();
    m_answers.failFromCall[kDispResetProperty] = {10, -101005};
    camera->ResetSettings();
    // -101005 maps to 72 here as it does for a refused commit.
    EXPECT_EQ(camera->pendingError, 72);
    ASSERT_EQ(m_calls.size(), 10u);
    EXPECT_EQ(m_calls.back(), "reset fmtd 0");
  }
}

TEST_F(SettingsTest, TheGenericObjectTakesNoSettings) {
  // A plain CProtocolCamera opened with the interface version record rather than through
  // OpenModel, so no model class is involved.
  CProtocolCamera camera;
  camera.Initialize();
  CameraConnection conn = Connection();
  CameraVersionRecord version = {kInterfaceVersion, nullptr};
  ASSERT_EQ(camera.OpenCamera(&version, &conn), 0);
  m_calls.clear();
  // Both the property log and the camera's call log are cleared after opening, so the checks below
  // see only what the settings calls do.
  m_camera.calls.clear();

  PictureSettings picture = {};
  picture.flty = 1;
  camera.SetPictureSettings(&picture);
  // Setting pictures or captures, and resetting, each give 90 on this object and leave its records
  // as they were.
  EXPECT_EQ(camera.pendingError, 90);
  EXPECT_EQ(camera.pictureSettings.flty, 0);
  CaptureSettings capture = {};
  capture.mcap = 1;
  camera.SetCaptureSettings(&capture);
  EXPECT_EQ(camera.pendingError, 90);
  EXPECT_EQ(camera.captureSettings.mcap, 0);
  camera.ResetSettings();
  EXPECT_EQ(camera.pendingError, 90);
  camera.MapError();
  // MapError turns the pending 90 into -1020.
  EXPECT_EQ(camera.publicResult, -1020);
  // Capture settings are the models' alone.
  camera.ReadCaptureSettings();
  // The capture read and write do nothing here: no code, no property sent and no get.
  camera.WriteCaptureSettings();
  EXPECT_EQ(camera.pendingError, 0);
  EXPECT_TRUE(m_calls.empty());
  EXPECT_TRUE(m_camera.CallsOf(kDispGetProperty).empty());
}

TEST(SettingsFixedPointTest, CoefficientsConvertExactly) {
  // The record's 1000 is 0.25 in 16.16; every code of the manual range survives a round trip.
  EXPECT_EQ(CoefficientToFixed(1000), 16384);
  EXPECT_EQ(CoefficientFromFixed(16384), 1000);
  EXPECT_EQ(CoefficientToFixed(-1000), -16384);
  // INT32_MAX / 16.384 is about 131071999.94, which rounds to 131072000 with no overflow on the
  // way.
  EXPECT_EQ(CoefficientFromFixed(INT32_MAX), 131072000);  // no overflow
  // Every code from 1000 to 15999 must come back unchanged. For example, 15999 goes to 262127,
  // which is about 15998.96 and rounds back to 15999.
  for (int32_t code = 1000; code <= 15999; ++code)
    ASSERT_EQ(CoefficientFromFixed(CoefficientToFixed(code)), code) << code;
}

}  // namespace
}  // namespace fwltest
