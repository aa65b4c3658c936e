// The camera's settings: picture and capture settings and the camera information, read from and
// written to the camera's properties through the value tables, checked before they are taken,
// and reset to the camera's factory values.
#include "fwloader/camera/camera_settings.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/fourcc.h"
#include "fwloader/camera/camera_models.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/result_codes.h"

namespace fwl::cam {

namespace {

using qv::FourCC;

constexpr int32_t Enum(const char (&text)[5]) { return int32_t(FourCC(text)); }

// Check failures.
constexpr int32_t kErrVmod = 30, kErrBttc = 31, kErrBtpd = 32, kErrAcpd = 33, kErrIrev = 34,
                  kErrRgnc = 35, kErrSsdr = 36, kErrPbbr = 37, kErrPbtr = 38, kErrPbgr = 39;
// Codes 30 to 65 are the check failures, one per field or rule; the check functions return the
// first one that applies and the camera methods store it in pendingError, where 0 means no
// failure.
constexpr int32_t kErrFlty = 40, kErrSmod = 41, kErrXmod = 42, kErrXcmp = 43, kErrShut = 44,
                  kErrAper = 45, kErrFocus = 46, kErrZpos = 47, kErrWmod = 48, kErrWbcr = 49,
                  kErrWbcg = 50, kErrWbcb = 51, kErrFdst = 52;
constexpr int32_t kErrMcap = 53, kErrSsiz = 54, kErrStim = 55, kErrScpn = 56, kErrBsiz = 57,
                  kErrBcpn = 58, kErrBint = 59, kErrTsiz = 60, kErrTcpn = 61, kErrTldy = 62,
                  kErrTcnt = 63;
// Returned when exposure mode 1 (the one that sends "shut") or, on the QV460, mode 2 (the one that
// sends "aper") is asked for while the camera's capture mode is burst.
constexpr int32_t kErrShutterInBurst = 64, kErrApertureInBurst = 65;

// Compared with the camera's capture mode as last read by ReadCaptureMode.
constexpr int32_t kCaptureBurst = 1;
constexpr int32_t kWhiteBalanceFixed = 4;   // the camera's fixed balance: coefficients 0.25
constexpr int32_t kWhiteBalanceManual = 5;  // the caller's own coefficients
// CoefficientFromFixed turns the 16384 written for the fixed balance back into this code: (16384 *
// 4000 + 32768) / 65536 = 1000.5, which integer division cuts to 1000.
constexpr int16_t kNeutralCoefficient = 1000;
constexpr int32_t kFixedQuarter = 16384;    // 0.25 in 16.16

// The scene mode is two properties: "smod" and, for the fourth mode, "spre".
constexpr int32_t kSceneModeValues[] = {1, 2, 3, 2};
// Record code 3 is written as "smod" 2 with "spre" 1, and record code 1 as "smod" 2 with "spre" 0,
// so "spre" is what tells them apart on reading.
constexpr int32_t kScenePresetCode = 3;

// "mcro" (model 111) and "fmtd" (model 110).
constexpr int32_t kMacroOn = 2, kMacroOff = 1, kFocusMacro = 3;
// "fmod" (model 110): manual focus 3, automatic 1.
constexpr int32_t kFocusModeManual = 3, kFocusModeAuto = 1;

// Code 0 has two rows: writing sends the first ("JPEG"), and reading either "JPEG" or "JFIF" gives
// code 0.
constexpr CodeValue kFileTypeRows[] = {{0, Enum("JPEG")}, {1, Enum("FPX ")}, {0, Enum("JFIF")}};
// Record exposure modes 0 to 2 map to property values 1 to 3.
constexpr CodeValue kExposureModeRows[] = {{0, 1}, {1, 2}, {2, 3}};
// Codes 5 and 4 both map to 11, so a write of either sends 11 and a read of 11 always gives 5;
// ReadPictureSettings then turns 5 into 4 when all three coefficients read back as 1000.
constexpr CodeValue kWhiteBalanceRows[] = {{0, 1}, {1, 3}, {2, 6}, {3, 9}, {5, 11}, {4, 11}};
// Only reading uses this table; WritePictureSettings sends 1 for any non-zero code and 2 for zero.
constexpr CodeValue kReviewModeRows[] = {{1, 1}, {0, 2}};
constexpr CodeValue kCaptureModeRows[] = {{0, 0}, {1, 1}, {2, 2}};
// The order is reversed: record compression 1 is sent as 4 and 3 as 2.
constexpr CodeValue kCompressionRows[] = {{1, 4}, {2, 3}, {3, 2}};
// Region code 0 is sent as 1 and code 1 as 8; any other code makes WriteCameraInfo stop with
// kErrRgnc.
constexpr CodeValue kRegionRows[] = {{0, 1}, {1, 8}};

// Zoom codes 10 to 14; the first row of a code is the position sent, the others are positions the
// lens may report. Reading 117 gives code 11; writing code 11 sends 120.
constexpr CodeValue kQV410ZoomRows[] = {{10, 100}, {11, 120}, {11, 117}, {12, 140}, {12, 141},
                                        {13, 180}, {13, 175}, {13, 176}, {14, 200}};
// Zoom codes 0 to 6. Reading 167, 168 or 170 gives code 2; writing code 2 sends 160.
constexpr CodeValue kQV460ZoomRows[] = {{0, 100}, {1, 140}, {1, 135}, {2, 160}, {2, 167},
                                        {2, 168}, {2, 170}, {3, 200}, {3, 197}, {4, 220},
                                        {4, 229}, {4, 230}, {5, 260}, {5, 262}, {6, 300}};
// Size codes 3 and 4 only, so on this model any other ssiz, bsiz or tsiz fails its check.
constexpr CodeValue kQV410SizeRows[] = {{3, 1}, {4, 3}};
// Size codes 0 to 2.
constexpr CodeValue kQV460SizeRows[] = {{0, 1}, {1, 2}, {2, 3}};

// The properties ResetModelSettings resets, in this order; the QV410 list has "mcro" where the
// QV460 list has "fmod", "fdst" and "fmtd".
constexpr uint32_t kQV410ResetTags[] = {
    FourCC("flty"), FourCC("smod"), FourCC("spre"), FourCC("xmod"), FourCC("xcmp"),
    FourCC("shut"), FourCC("aper"), FourCC("mcro"), FourCC("zpos"), FourCC("wmod"),
    FourCC("wbcr"), FourCC("wbcg"), FourCC("wbcb"), FourCC("rmod"), FourCC("mcap"),
    FourCC("ssiz"), FourCC("scpn"), FourCC("mtdy"), FourCC("stim"), FourCC("bsiz"),
    FourCC("bcpn"), FourCC("fbti"), FourCC("qbti"), FourCC("tsiz"), FourCC("tcpn"),
    FourCC("tldy"), FourCC("tcnt"), FourCC("cmne"), FourCC("vmod"), FourCC("bttc"),
    FourCC("btpd"), FourCC("acpd"), FourCC("irev"), FourCC("ssvl"), FourCC("rgnc"),
    FourCC("ssdr"), FourCC("ssis"), FourCC("sslp"), FourCC("pbbr"), FourCC("pbtr"),
    FourCC("pbgr")};
// Fails the build when a tag is added or removed without the count here being changed with it.
static_assert(std::size(kQV410ResetTags) == 41);

// Also holds "dfmt" and "tfmt", which the QV410 list does not.
constexpr uint32_t kQV460ResetTags[] = {
    FourCC("flty"), FourCC("smod"), FourCC("spre"), FourCC("xmod"), FourCC("xcmp"),
    FourCC("shut"), FourCC("aper"), FourCC("fmod"), FourCC("fdst"), FourCC("fmtd"),
    FourCC("zpos"), FourCC("wmod"), FourCC("wbcr"), FourCC("wbcg"), FourCC("wbcb"),
    FourCC("rmod"), FourCC("mcap"), FourCC("ssiz"), FourCC("scpn"), FourCC("mtdy"),
    FourCC("stim"), FourCC("bsiz"), FourCC("bcpn"), FourCC("fbti"), FourCC("qbti"),
    FourCC("tsiz"), FourCC("tcpn"), FourCC("tldy"), FourCC("tcnt"), FourCC("cmne"),
    FourCC("vmod"), FourCC("dfmt"), FourCC("tfmt"), FourCC("bttc"), FourCC("btpd"),
    FourCC("acpd"), FourCC("irev"), FourCC("ssvl"), FourCC("rgnc"), FourCC("ssdr"),
    FourCC("ssis"), FourCC("sslp"), FourCC("pbbr"), FourCC("pbtr"), FourCC("pbgr")};
// Fails the build when the list and this count differ.
static_assert(std::size(kQV460ResetTags) == 45);

// Both ends are inclusive: InRange(5, 5, 65535) is true.
bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// A code of the table for the value; a value the table does not list leaves the field.
void StoreCode(const CodeTable& table, int32_t value, int32_t& field) {
  // Stays unused when the value has no row, since the field is then left as it was.
  int32_t code = 0;
  // For example, a size value of 2 on the QV410, whose size table lists only 1 and 3, leaves the
  // size field unchanged.
  if (table.CodeOf(value, &code)) field = code;
}

// The 16-bit fields take only the values they can hold; any other leaves the field.
void StoreShort(int16_t& field, int32_t value) {
  // For example, a property value of 40000 is above INT16_MAX and leaves the field as it was
  // rather than wrapping.
  if (InRange(value, INT16_MIN, INT16_MAX)) field = int16_t(value);
}

// Only whether the code has a row matters; the value found is discarded.
bool HasCode(const CodeTable& table, int32_t code) {
  int32_t value = 0;
  // A linear scan of the table's rows, so a code listed several times passes just as a code listed
  // once does.
  return table.ValueOf(code, &value);
}

// The first check a picture settings record fails, or 0. captureMode is the camera's capture
// mode as last read.
int32_t PictureSettingsFault(const SettingsModel& model, const PictureSettings& p,
                             int32_t captureMode) {
  // The checks run in this order and the first one that fails decides the result, so a record with
  // several bad fields reports only the earliest of them.
  const bool qv460 = model.modelCode == kModelQV460;
  if (!InRange(p.flty, 0, 1)) return kErrFlty;
  if (!InRange(p.smod, 0, 3)) return kErrSmod;
  // On the QV410, xmodMax is 1, so exposure mode 2 already fails here and the burst test for mode
  // 2 below is never reached.
  if (!InRange(p.xmod, 0, model.xmodMax)) return kErrXmod;
  // This holds on both models; captureMode is the value passed in, which need not be the camera's
  // current mode.
  if (p.xmod == 1 && captureMode == kCaptureBurst) return kErrShutterInBurst;
  if (qv460 && p.xmod == 2 && captureMode == kCaptureBurst) return kErrApertureInBurst;
  if (!InRange(p.xcmp, -200, 200)) return kErrXcmp;
  // The shutter value is checked only in exposure mode 1, the only mode in which
  // WritePictureSettings sends it.
  if (p.xmod == 1 && !InRange(p.shut, 500000, 16000000)) return kErrShut;
  // On the QV460, the aperture is checked only in exposure mode 2 and must lie from 300 to 2200.
  // On the QV410 it must be exactly 400 whatever the exposure mode.
  if (qv460 ? p.xmod == 2 && !InRange(p.aper, 300, 2200) : p.aper != 400) return kErrAper;
  // The focus distance matters only on the QV460 and only when fmod is non-zero, matching
  // WriteModelPictureSettings, which sends "fdst" only then.
  if (qv460 && p.fmod != 0 && !InRange(p.fdst, 25, 65535)) return kErrFdst;
  // The QV460 takes focus 1 or 2; the QV410 takes 1 or kFocusMacro (3).
  if (qv460 ? !InRange(p.focus, 1, 2) : p.focus != 1 && p.focus != kFocusMacro) return kErrFocus;
  // The zoom code must have a row in the model's table: 10 to 14 on the QV410, 0 to 6 on the
  // QV460.
  if (!HasCode(model.zpos, p.zpos)) return kErrZpos;
  if (!InRange(p.wmod, 0, 5)) return kErrWmod;
  // The coefficients are checked only in manual mode; in fixed mode WritePictureSettings ignores
  // them and sends 0.25.
  if (p.wmod == kWhiteBalanceManual) {
    if (!InRange(p.wbcr, 1000, 15999)) return kErrWbcr;
    if (!InRange(p.wbcg, 1000, 15999)) return kErrWbcg;
    if (!InRange(p.wbcb, 1000, 15999)) return kErrWbcb;
  }
  return 0;
}

// Each check returns as soon as it fails, in the same field order as WriteModelCaptureSettings
// sends them.
int32_t CaptureSettingsFault(const SettingsModel& model, const CaptureSettings& c) {
  if (!InRange(c.mcap, 0, 2)) return kErrMcap;
  if (!HasCode(model.sizes, c.ssiz)) return kErrSsiz;
  if (!InRange(c.scpn, 1, 3)) return kErrScpn;
  if (!InRange(c.stim, 0, 60)) return kErrStim;
  if (!HasCode(model.sizes, c.bsiz)) return kErrBsiz;
  if (!InRange(c.bcpn, 1, 3)) return kErrBcpn;
  // On the QV410, a burst size of 3 needs at least 320 and any other size at least 80. On the
  // QV460 both minima are 360, so only the property key changes with the size.
  const int32_t bintMin =
      c.bsiz == model.fullBurstSize ? model.fullBurstIntervalMin : model.burstIntervalMin;
  if (!InRange(c.bint, bintMin, 10000)) return kErrBint;
  if (!HasCode(model.sizes, c.tsiz)) return kErrTsiz;
  if (!InRange(c.tcpn, 1, 3)) return kErrTcpn;
  // The time-lapse delay must lie from 20 to 86400 and the count from 2 to 1000.
  if (!InRange(c.tldy, 20, 86400)) return kErrTldy;
  if (!InRange(c.tcnt, 2, 1000)) return kErrTcnt;
  return 0;
}

// ssvl, ssis and sslp have no check, because WriteCameraInfo sends each of them as a 0 or 1 flag.
int32_t InfoBlockFault(const CameraInfoBlock& i) {
  if (!InRange(i.vmod, 0, 1)) return kErrVmod;
  if (!InRange(i.bttc, 5, 65535)) return kErrBttc;
  if (!InRange(i.btpd, 5, 65535)) return kErrBtpd;
  if (!InRange(i.acpd, 5, 65535)) return kErrAcpd;
  if (!InRange(i.irev, 0, 3000)) return kErrIrev;
  if (!InRange(i.rgnc, 0, 1)) return kErrRgnc;
  // The pbbr, pbtr and pbgr values that follow each take 1 to 10.
  if (!InRange(i.ssdr, 1, 99)) return kErrSsdr;
  if (!InRange(i.pbbr, 1, 10)) return kErrPbbr;
  if (!InRange(i.pbtr, 1, 10)) return kErrPbtr;
  if (!InRange(i.pbgr, 1, 10)) return kErrPbgr;
  return 0;
}

}  // namespace

// Returns the same code as the check that SetPictureSettings runs, but does not read the camera or
// touch pendingError.
int32_t PictureSettingsCheck(const SettingsModel& model, const PictureSettings& settings,
                             int32_t captureMode) {
  return PictureSettingsFault(model, settings, captureMode);
}

// ---- tables ----------------------------------------------------------------------------------

bool CodeTable::ValueOf(int32_t code, int32_t* value) const {
  // The first matching row wins, which is why the value to send is listed first among the rows of
  // a code.
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].code != code) continue;
    *value = rows[i].value;
    return true;
  }
  return false;
}

// The first matching row wins here too, so a value listed under two codes reads back as the
// earlier one (value 11 in the white balance table gives code 5).
bool CodeTable::CodeOf(int32_t value, int32_t* code) const {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].value != value) continue;
    *code = rows[i].code;
    return true;
  }
  return false;
}

// Each table refers to its row array and that array's length; the rows themselves are not copied.
const CodeTable kFileTypeTable = CodeTable::Of(kFileTypeRows);
const CodeTable kExposureModeTable = CodeTable::Of(kExposureModeRows);
const CodeTable kWhiteBalanceTable = CodeTable::Of(kWhiteBalanceRows);
const CodeTable kReviewModeTable = CodeTable::Of(kReviewModeRows);
const CodeTable kCaptureModeTable = CodeTable::Of(kCaptureModeRows);
const CodeTable kCompressionTable = CodeTable::Of(kCompressionRows);
const CodeTable kRegionTable = CodeTable::Of(kRegionRows);

// The fields follow SettingsModel's order: full burst size 3, highest exposure mode 1, burst
// interval minima 320 at full size and 80 otherwise, then the reset list.
const SettingsModel kQV410Settings = {
    kModelQV410, CodeTable::Of(kQV410ZoomRows), CodeTable::Of(kQV410SizeRows),
    3,   // 1152 x 864 bursts use "fbti"
    1,   // no aperture priority
    320, 80, kQV410ResetTags, std::size(kQV410ResetTags)};

// With both interval minima at 360, the burst size affects only which interval key is read and
// sent.
const SettingsModel kQV460Settings = {
    kModelQV460, CodeTable::Of(kQV460ZoomRows), CodeTable::Of(kQV460SizeRows),
    0,   // 1536 x 1024 bursts use "fbti"
    2,
    360, 360, kQV460ResetTags, std::size(kQV460ResetTags)};

// Multiplies by 65536 / 4000, reduced to 2048 / 125, in 64 bits so the product cannot overflow.
// For example, 1000 gives 2048000 / 125 = 16384, and 2000 gives 32768.
int32_t CoefficientToFixed(int32_t code) { return int32_t(int64_t(code) * 2048 / 125); }

int32_t CoefficientFromFixed(int32_t fixed) {
  // Adding 32768, half of 65536, before dividing rounds the result. For example, 32768 gives
  // (131072000 + 32768) / 65536 = 2000.
  return int32_t((int64_t(fixed) * 4000 + 32768) / 65536);
}

// ---- sending ---------------------------------------------------------------------------------

bool CProtocolCamera::SendProperty(uint32_t key, uint32_t type, int32_t value, bool commit) {
  // The record is zeroed first, so the bytes of the value union not set below are zero.
  PropertyRecord record;
  std::memset(&record, 0, sizeof record);
  record.key = key;
  record.type = type;
  record.value.number = value;
  int32_t result = link->SetProperty(&record);
  // The commit is made only when asked for and only after a successful set; some properties, such
  // as "xcmp", "mcro" and "fmtd", are sent with commit false.
  if (result == kResultOk && commit) result = link->CommitProperty(&record);
  if (result == kResultOk) return true;
  // Any failure of either step goes to FailWithLinkResult and returns false, and every caller
  // stops its sequence at the first false.
  FailWithLinkResult(result);
  return false;
}

// ---- picture settings ------------------------------------------------------------------------

void CProtocolCamera::ReadPictureSettings() {
  // Cleared first, so the caller sees only an error from this read.
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  PictureSettings& p = pictureSettings;
  int32_t value = 0;
  // Each get writes into the shared value. On failure the read returns at once, so fields read
  // earlier keep their new values and later ones keep their old ones.
  auto get = [&](const char (&key)[5]) { return GetNumberProperty(FourCC(key), &value); };

  if (!get("flty")) return;
  StoreCode(kFileTypeTable, value, p.flty);
  if (!get("spre")) return;
  // "spre" is read before "smod": it picks 1 or 3 for the "smod" value 2 case, which then leaves
  // p.smod alone. Values 1 and 3 of "smod" overwrite it with 0 and 2.
  if (value == 0) p.smod = 1;
  else if (value == 1) p.smod = kScenePresetCode;
  if (!get("smod")) return;
  if (value == 1) p.smod = 0;
  else if (value == 3) p.smod = 2;
  if (!get("xmod")) return;
  StoreCode(kExposureModeTable, value, p.xmod);
  if (!get("xcmp")) return;
  // Stored only if it fits the 16-bit field.
  StoreShort(p.xcmp, value);
  if (!get("shut")) return;
  // Stored unchanged; the 0.5 to 16 second range is enforced only by the check on setting.
  p.shut = value;
  if (!get("aper")) return;
  StoreShort(p.aper, value);
  if (!get("wmod")) return;
  StoreCode(kWhiteBalanceTable, value, p.wmod);
  if (!get("wbcr")) return;
  // For example, a property value of 65536 converts to 4000 in the record.
  StoreShort(p.wbcr, CoefficientFromFixed(value));
  if (!get("wbcg")) return;
  StoreShort(p.wbcg, CoefficientFromFixed(value));
  if (!get("wbcb")) return;
  StoreShort(p.wbcb, CoefficientFromFixed(value));
  // The camera's fixed balance reads back as manual with neutral coefficients.
  if (p.wmod == kWhiteBalanceManual && p.wbcr == kNeutralCoefficient &&
      p.wbcg == kNeutralCoefficient && p.wbcb == kNeutralCoefficient)
    p.wmod = kWhiteBalanceFixed;
  if (!get("rmod")) return;
  // Property value 1 gives review code 1 and value 2 gives code 0; any other value leaves rmod
  // unchanged.
  StoreCode(kReviewModeTable, value, p.rmod);
}

void CProtocolCamera::WritePictureSettings() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  const PictureSettings& p = pictureSettings;
  int32_t value = 0;

  // The record code is mapped back to the camera's value; for example, code 0 sends the "JPEG"
  // tag.
  if (!kFileTypeTable.ValueOf(p.flty, &value)) {
    pendingError = kErrFlty;
    return;
  }
  if (!SendProperty(FourCC("flty"), kPropertyEnumeration, value, true)) return;
  // Keeps the index into the four-entry kSceneModeValues in bounds.
  if (!InRange(p.smod, 0, 3)) {
    pendingError = kErrSmod;
    return;
  }
  if (!SendProperty(FourCC("smod"), kPropertyEnumeration, kSceneModeValues[p.smod], true)) return;
  // For example, record mode 3 sends "smod" 2 and then "spre" 1, and record mode 1 sends "smod" 2
  // and then "spre" 0.
  if (!SendProperty(FourCC("spre"), kPropertyEnumeration, p.smod == kScenePresetCode ? 1 : 0, true))
    return;
  if (!kExposureModeTable.ValueOf(p.xmod, &value)) {
    pendingError = kErrXmod;
    return;
  }
  if (!SendProperty(FourCC("xmod"), kPropertyEnumeration, value, true)) return;
  if (!SendProperty(FourCC("xcmp"), kPropertyNumber, p.xcmp, false)) return;
  // Only the parameter of the chosen exposure mode is sent; the other keeps whatever value the
  // camera has.
  if (p.xmod == 1 && !SendProperty(FourCC("shut"), kPropertyNumber, p.shut, true)) return;
  if (p.xmod == 2 && !SendProperty(FourCC("aper"), kPropertyNumber, p.aper, true)) return;
  if (!kWhiteBalanceTable.ValueOf(p.wmod, &value)) {
    pendingError = kErrWmod;
    return;
  }
  if (!SendProperty(FourCC("wmod"), kPropertyEnumeration, value, true)) return;
  const int16_t coefficients[] = {p.wbcr, p.wbcg, p.wbcb};
  const uint32_t keys[] = {FourCC("wbcr"), FourCC("wbcg"), FourCC("wbcb")};
  for (size_t i = 0; i < 3; ++i) {
    // In fixed mode each coefficient is sent as 16384 whatever the record holds. A read then gives
    // 1000 for all three, and "wmod" 11 reads as code 5, so ReadPictureSettings turns it back into
    // 4.
    const int32_t fixed =
        p.wmod == kWhiteBalanceFixed ? kFixedQuarter : CoefficientToFixed(coefficients[i]);
    if (!SendProperty(keys[i], kPropertyFixed, fixed, true)) return;
  }
  // The review mode is a flag: any non-zero code is on.
  SendProperty(FourCC("rmod"), kPropertyEnumeration, p.rmod != 0 ? 1 : 2, true);
}

void CProtocolCamera::ReadModelPictureSettings(const SettingsModel& model) {
  // The qualified call runs CProtocolCamera's own shared read. The models' ReadPictureSettings
  // call this method, so a call that dispatched to them would come back here.
  CProtocolCamera::ReadPictureSettings();
  // When the shared read stopped with an error, the model's fields are not read.
  if (pendingError != 0) return;
  PictureSettings& p = pictureSettings;
  int32_t value = 0;
  auto get = [&](const char (&key)[5]) { return GetNumberProperty(FourCC(key), &value); };

  if (model.modelCode == kModelQV410) {
    // The QV410 has no focus mode or distance, so both are cleared rather than left from an
    // earlier record.
    p.fmod = 0;
    p.fdst = 0;
    if (!get("mcro")) return;
    // "mcro" 2 gives focus 3 (macro); any other value gives 1.
    p.focus = value == kMacroOn ? kFocusMacro : 1;
  } else {
    if (!get("fmod")) return;
    // Only "fmod" 3 counts as manual (1); any other value reads as automatic (0).
    p.fmod = value == kFocusModeManual ? 1 : 0;
    if (!get("fdst")) return;
    p.fdst = value;
    if (!get("fmtd")) return;
    // A focus method the camera should not have: the read stops as on a garbled answer.
    if (value != 1 && value != 2) {
      pendingError = kErrLinkUnknown;
      return;
    }
    p.focus = value;
  }
  if (!get("zpos")) return;
  // For example, a QV460 position of 167 gives zoom code 2.
  StoreCode(model.zpos, value, p.zpos);
}

void CProtocolCamera::WriteModelPictureSettings(const SettingsModel& model) {
  // As in the read, the qualified call runs the shared write before the model's properties.
  CProtocolCamera::WritePictureSettings();
  if (pendingError != 0) return;
  const PictureSettings& p = pictureSettings;

  if (model.modelCode == kModelQV410) {
    // macro focus sends 2 and every other focus sends 1.
    if (!SendProperty(FourCC("mcro"), kPropertyEnumeration,
                      p.focus == kFocusMacro ? kMacroOn : kMacroOff, false))
      return;
  } else {
    // The focus mode is a flag, as its check treats it: any non-zero code is manual focus.
    if (!SendProperty(FourCC("fmod"), kPropertyNumber,
                      p.fmod != 0 ? kFocusModeManual : kFocusModeAuto, true))
      return;
    // The distance is sent only for manual focus; in automatic focus the camera keeps its own.
    if (p.fmod != 0 && !SendProperty(FourCC("fdst"), kPropertyNumber, p.fdst, true)) return;
    // On the QV460, focus 3 sends no "fmtd" at all; focus 1 or 2 is sent as is and anything else
    // stops with kErrFocus.
    if (p.focus != kFocusMacro) {
      if (p.focus != 1 && p.focus != 2) {
        pendingError = kErrFocus;
        return;
      }
      if (!SendProperty(FourCC("fmtd"), kPropertyNumber, p.focus, false)) return;
    }
  }
  // In macro the lens keeps its own position.
  if (p.focus == kFocusMacro) return;
  int32_t value = 0;
  // The zoom code's first row gives the position to send; for example, QV410 code 11 sends 120.
  if (!model.zpos.ValueOf(p.zpos, &value)) {
    pendingError = kErrZpos;
    return;
  }
  SendProperty(FourCC("zpos"), kPropertyNumber, value, false);
}

// ---- capture settings ------------------------------------------------------------------------

// pendingError is not cleared first: a code left by an earlier operation stays.
void CProtocolCamera::ReadModelCaptureSettings(const SettingsModel& model) {
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  CaptureSettings& c = captureSettings;
  int32_t value = 0;
  // This get takes the packed key, so the burst interval key can be chosen at run time below.
  auto get = [&](uint32_t key) { return GetNumberProperty(key, &value); };

  if (!get(FourCC("mcap"))) return;
  StoreCode(kCaptureModeTable, value, c.mcap);
  if (!get(FourCC("ssiz"))) return;
  StoreCode(model.sizes, value, c.ssiz);
  if (!get(FourCC("scpn"))) return;
  StoreCode(kCompressionTable, value, c.scpn);
  if (!get(FourCC("stim"))) return;
  // A non-zero "stim" is a flag only; the delay itself comes from "mtdy" and is stored in stim.
  if (value != 0) {
    if (!get(FourCC("mtdy"))) return;
    c.stim = int16_t(value);
  } else {
    c.stim = 0;
  }
  if (!get(FourCC("bsiz"))) return;
  StoreCode(model.sizes, value, c.bsiz);
  if (!get(FourCC("bcpn"))) return;
  StoreCode(kCompressionTable, value, c.bcpn);
  // The key follows the burst size just stored: on the QV410, bsiz 3 reads "fbti" and bsiz 4 reads
  // "qbti".
  if (!get(c.bsiz == model.fullBurstSize ? FourCC("fbti") : FourCC("qbti"))) return;
  // The interval and the time-lapse values below are stored raw, with no table.
  c.bint = value;
  if (!get(FourCC("tsiz"))) return;
  StoreCode(model.sizes, value, c.tsiz);
  if (!get(FourCC("tcpn"))) return;
  StoreCode(kCompressionTable, value, c.tcpn);
  if (!get(FourCC("tldy"))) return;
  c.tldy = value;
  if (!get(FourCC("tcnt"))) return;
  c.tcnt = value;
}

void CProtocolCamera::WriteModelCaptureSettings(const SettingsModel& model) {
  // Cleared first, so a failure left by an earlier call does not stop this write.
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  const CaptureSettings& c = captureSettings;
  int32_t value = 0;
  // A code of the table, sent as an enumeration or a number; fault when the table lacks it.
  auto send = [&](const CodeTable& table, int32_t code, int32_t fault, const char (&key)[5],
                  uint32_t type, bool commit) {
    // A code with no row stops the whole write with that field's own failure code, before anything
    // is sent for it.
    if (!table.ValueOf(code, &value)) {
      pendingError = fault;
      return false;
    }
    return SendProperty(FourCC(key), type, value, commit);
  };

  // Sizes go as enumerations and compression levels as numbers, following the types the calls
  // below pass.
  if (!send(kCaptureModeTable, c.mcap, kErrMcap, "mcap", kPropertyEnumeration, false)) return;
  if (!send(model.sizes, c.ssiz, kErrSsiz, "ssiz", kPropertyEnumeration, true)) return;
  if (!send(kCompressionTable, c.scpn, kErrScpn, "scpn", kPropertyNumber, true)) return;
  // For example, stim 10 sends "stim" 1 and then "mtdy" 10, while stim 0 sends only "stim" 0.
  if (!SendProperty(FourCC("stim"), kPropertyEnumeration, c.stim != 0 ? 1 : 0, false)) return;
  if (c.stim != 0 && !SendProperty(FourCC("mtdy"), kPropertyNumber, c.stim, true)) return;
  if (!send(model.sizes, c.bsiz, kErrBsiz, "bsiz", kPropertyEnumeration, true)) return;
  if (!send(kCompressionTable, c.bcpn, kErrBcpn, "bcpn", kPropertyNumber, true)) return;
  // Picked by the same rule as in the read, so an interval is written back to the key it was read
  // from.
  const uint32_t intervalKey = c.bsiz == model.fullBurstSize ? FourCC("fbti") : FourCC("qbti");
  if (!SendProperty(intervalKey, kPropertyNumber, c.bint, true)) return;
  if (!send(model.sizes, c.tsiz, kErrTsiz, "tsiz", kPropertyEnumeration, true)) return;
  if (!send(kCompressionTable, c.tcpn, kErrTcpn, "tcpn", kPropertyNumber, true)) return;
  if (!SendProperty(FourCC("tldy"), kPropertyNumber, c.tldy, true)) return;
  SendProperty(FourCC("tcnt"), kPropertyNumber, c.tcnt, true);
}

// ---- checks ----------------------------------------------------------------------------------

void CProtocolCamera::ValidateModelPictureSettings(const SettingsModel& model,
                                                   const PictureSettings* in) {
  int32_t mode = 0;
  // On a failed read the cache keeps the mode from the last successful read, and the check below
  // uses that.
  if (ReadCaptureMode(&mode, nullptr)) captureModeCache = mode;
  // A failed read of the capture mode stays pending when every test passes.
  const int32_t readError = pendingError;
  // A failed check takes priority over a failed capture mode read.
  pendingError = PictureSettingsFault(model, *in, captureModeCache);
  if (pendingError == 0) pendingError = readError;
}

void CProtocolCamera::ValidateModelCaptureSettings(const SettingsModel& model,
                                                   const CaptureSettings* in) {
  // No camera read is needed here, so the check result alone becomes pendingError.
  pendingError = CaptureSettingsFault(model, *in);
}

void CProtocolCamera::SetPictureSettings(const PictureSettings* in) {
  pendingError = 0;
  // A null record leaves both the stored settings and pendingError at 0 unchanged.
  if (in == nullptr) return;
  // Dispatches to the model's own check, which sets pendingError.
  ValidatePictureSettings(in);
  // The record is copied only when every check passes, so a rejected record leaves the previous
  // settings in place.
  if (pendingError == 0) pictureSettings = *in;
}

void CProtocolCamera::SetCaptureSettings(const CaptureSettings* in) {
  pendingError = 0;
  if (in == nullptr) return;
  ValidateCaptureSettings(in);
  if (pendingError == 0) captureSettings = *in;
}

void CProtocolCamera::SetInfoBlock(const CameraInfoBlock* in) {
  pendingError = 0;
  if (in == nullptr) return;
  // The info block is checked without reading the camera and kept only when every check passes.
  pendingError = InfoBlockFault(*in);
  if (pendingError == 0) info = *in;
}

// ---- name and information --------------------------------------------------------------------

void CProtocolCamera::WriteCameraName() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  char* field = name;
  // ValidateName sets pendingError when the name is refused, and nothing is then sent.
  ValidateName(&field);
  if (pendingError != 0) return;
  PropertyRecord record;
  std::memset(&record, 0, sizeof record);
  record.key = FourCC("cmne");
  record.type = kPropertyText;
  // The text is copied into the zeroed record's text field, sized to that field.
  CopyText(record.value.text, sizeof record.value.text, name);
  int32_t result = link->SetProperty(&record);
  if (result == kResultOk) result = link->CommitProperty(&record);
  // Called with the final result, whether that is a failure of the set, a failure of the commit or
  // success.
  FailWithLinkResult(result);
}

void CProtocolCamera::WriteCameraInfo() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  if (wantFirst) {
    // The name is checked where it lives, before it is cut to the name field, so that a name
    // the camera would not take is refused rather than sent shortened.
    char* text = namePtr;
    ValidateName(&text);
    if (pendingError != 0) return;
    // The copy is skipped when namePtr already points at name, so the text is never copied onto
    // itself.
    if (namePtr != name) CopyText(name, sizeof name, namePtr);
    // WriteCameraName validates the name again and clears pendingError first, so its own result
    // decides whether the block below is sent.
    WriteCameraName();
    if (pendingError != 0) return;
  }
  // The block is sent only when wantSecond is set, and a name failure above has already returned.
  if (!wantSecond) return;

  const CameraInfoBlock& i = info;
  // Every info property is committed, unlike some of the picture and capture properties.
  auto send = [&](const char (&key)[5], uint32_t type, int32_t value) {
    return SendProperty(FourCC(key), type, value, true);
  };
  // vmod, ssvl, ssis and sslp are sent as 0 or 1, so any non-zero field counts as on.
  if (!send("vmod", kPropertyNumber, i.vmod != 0 ? 1 : 0)) return;
  if (!send("bttc", kPropertyNumber, i.bttc)) return;
  if (!send("btpd", kPropertyNumber, i.btpd)) return;
  if (!send("acpd", kPropertyNumber, i.acpd)) return;
  if (!send("irev", kPropertyNumber, i.irev)) return;
  if (!send("ssvl", kPropertyNumber, i.ssvl != 0 ? 1 : 0)) return;
  int32_t region = 0;
  // The region code is mapped through its table like the settings codes; code 1 sends 8.
  if (!kRegionTable.ValueOf(i.rgnc, &region)) {
    pendingError = kErrRgnc;
    return;
  }
  if (!send("rgnc", kPropertyEnumeration, region)) return;
  if (!send("ssdr", kPropertyNumber, i.ssdr)) return;
  if (!send("ssis", kPropertyEnumeration, i.ssis != 0 ? 1 : 0)) return;
  if (!send("sslp", kPropertyEnumeration, i.sslp != 0 ? 1 : 0)) return;
  if (!send("pbbr", kPropertyNumber, i.pbbr)) return;
  if (!send("pbtr", kPropertyNumber, i.pbtr)) return;
  send("pbgr", kPropertyNumber, i.pbgr);
}

// ---- reset -----------------------------------------------------------------------------------

void CProtocolCamera::ResetModelSettings(const SettingsModel& model) {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  // Tags are reset in list order and the loop stops at the first failure, leaving the tags before
  // it already reset.
  for (size_t i = 0; i < model.resetTagCount; ++i) {
    const int32_t result = link->ResetProperty(int32_t(model.resetTags[i]), false);
    if (result != kResultOk) return FailWithLinkResult(result);
  }
}

// ---- the models ------------------------------------------------------------------------------

void CCameraQV410::ReadCaptureSettings() { ReadModelCaptureSettings(kQV410Settings); }
// Each override passes this model's SettingsModel to the shared method for the same task.
void CCameraQV410::WriteCaptureSettings() { WriteModelCaptureSettings(kQV410Settings); }
void CCameraQV410::ReadPictureSettings() { ReadModelPictureSettings(kQV410Settings); }
void CCameraQV410::WritePictureSettings() { WriteModelPictureSettings(kQV410Settings); }
void CCameraQV410::ResetSettings() { ResetModelSettings(kQV410Settings); }
void CCameraQV410::ValidatePictureSettings(const PictureSettings* in) {
  ValidateModelPictureSettings(kQV410Settings, in);
}
void CCameraQV410::ValidateCaptureSettings(const CaptureSettings* in) {
  ValidateModelCaptureSettings(kQV410Settings, in);
}

// The same routing as for the QV410, with the QV460's tables, limits and reset list.
void CCameraQV460::ReadCaptureSettings() { ReadModelCaptureSettings(kQV460Settings); }
void CCameraQV460::WriteCaptureSettings() { WriteModelCaptureSettings(kQV460Settings); }
void CCameraQV460::ReadPictureSettings() { ReadModelPictureSettings(kQV460Settings); }
void CCameraQV460::WritePictureSettings() { WriteModelPictureSettings(kQV460Settings); }
void CCameraQV460::ResetSettings() { ResetModelSettings(kQV460Settings); }
void CCameraQV460::ValidatePictureSettings(const PictureSettings* in) {
  ValidateModelPictureSettings(kQV460Settings, in);
}
void CCameraQV460::ValidateCaptureSettings(const CaptureSettings* in) {
  ValidateModelCaptureSettings(kQV460Settings, in);
}

}  // namespace fwl::cam
