/*
 * Holds the layouts of the program's dialogs as constant tables. Each control array lists id,
 * kind, position, size and caption in dialog units. Make wraps one array with the dialog's own
 * placement, size and font, taking the control count from the array's length. FindDialogTemplate
 * looks an id up in kTemplates.
 */
#include "fwloader/shell/templates.h"

namespace fwl {
namespace {

using K = ControlKind;

// Two buttons, ids 1 and 2, sit under a text area addressed as IDC_TEXT, whose caption is empty
// here and set at run time.
constexpr DialogControl kFileCheck[] = {
    {1, K::kButton, 35, 43, 40, 14, "&Continue"},
    {2, K::kButton, 84, 43, 40, 14, "&Quit"},
    {IDC_TEXT, K::kText, 7, 7, 145, 30, ""},
};
constexpr DialogControl kDone[] = {
    {1, K::kButton, 85, 61, 40, 14, "&OK"},
    {IDC_TEXT, K::kText, 8, 8, 195, 44, ""},
};
constexpr DialogControl kFileError[] = {
    {1, K::kButton, 47, 35, 40, 14, "&Continue"},
    {2, K::kButton, 99, 35, 40, 14, "&Quit"},
    {IDC_TEXT, K::kText, 8, 7, 169, 20, ""},
};
constexpr DialogControl kFail[] = {
    {1, K::kButton, 73, 48, 40, 14, "&Quit"},
    {IDC_TEXT, K::kText, 7, 8, 170, 33, ""},
};
constexpr DialogControl kNotFound[] = {
    {1, K::kButton, 82, 48, 40, 14, "&Exit"},
    {IDC_TEXT, K::kText, 7, 8, 193, 33, ""},
};
// Shared by two templates below, kTemplateNotFoundRetry and kTemplateNoCard, which differ only in
// id.
constexpr DialogControl kContinueQuit[] = {
    {1, K::kButton, 58, 48, 40, 14, "&Continue"},
    {2, K::kButton, 109, 48, 40, 14, "&Quit"},
    {IDC_TEXT, K::kText, 7, 8, 193, 33, ""},
};
// The group boxes come first so that the radio buttons lie above them.
constexpr DialogControl kPort[] = {
    {-1, K::kGroupBox, 9, 27, 153, 115, "Connect Port"},
    {IDC_TEXT, K::kGroupBox, 62, 35, 92, 98, "Serial Port"},
    {IDC_DEVICE_AUTO, K::kRadio, 14, 10, 74, 10, "Device Auto Search"},
    {IDC_USB_PORT, K::kRadio, 14, 38, 42, 10, "USB Port"},
    {IDC_SERIAL_AUTO, K::kRadio, 70, 47, 70, 10, "Serial Auto Search"},
    {112, K::kRadio, 70, 61, 35, 10, "COM1"},
    {113, K::kRadio, 70, 75, 35, 10, "COM2"},
    {114, K::kRadio, 70, 89, 35, 10, "COM3"},
    {115, K::kRadio, 70, 103, 35, 10, "COM4"},
    {116, K::kRadio, 70, 117, 35, 10, "COM5"},
    {117, K::kRadio, 110, 61, 35, 10, "COM6"},
    {118, K::kRadio, 110, 75, 35, 10, "COM7"},
    {119, K::kRadio, 110, 89, 35, 10, "COM8"},
    {120, K::kRadio, 110, 103, 35, 10, "COM9"},
    {1, K::kButton, 171, 111, 45, 14, "&OK"},
    {2, K::kButton, 171, 128, 45, 14, "&Quit"},
};
// A single centred text line and no buttons.
constexpr DialogControl kProgress[] = {
    {IDC_TEXT, K::kCentredText, 18, 6, 178, 10, ""},
};

// N is deduced from the array, so a control added to a table is counted without any other change.
template <size_t N>
constexpr DialogTemplate Make(uint16_t id, int16_t x, int16_t y, int16_t cx, int16_t cy,
                              const char* face, int16_t points, const DialogControl (&c)[N]) {
  return DialogTemplate{id, x, y, cx, cy, face, points, c, N};
}

// The information bar has no controls, so it carries a null control pointer and a count of zero;
// it and the progress window use 8-point type, the rest 9.
const DialogTemplate kTemplates[] = {
    Make(kTemplateFileCheck, 80, 70, 159, 61, "Arial", 9, kFileCheck),
    Make(kTemplateDone, 70, 70, 211, 82, "Arial", 9, kDone),
    Make(kTemplateFileError, 80, 70, 185, 53, "Arial", 9, kFileError),
    Make(kTemplateFail, 70, 70, 185, 67, "Arial", 9, kFail),
    Make(kTemplateNotFound, 70, 70, 206, 68, "Arial", 9, kNotFound),
    Make(kTemplateNotFoundRetry, 70, 70, 206, 68, "Arial", 9, kContinueQuit),
    Make(kTemplateNoCard, 70, 70, 206, 68, "Arial", 9, kContinueQuit),
    Make(kTemplatePort, 0, 0, 227, 153, "Arial", 9, kPort),
    Make(kTemplateProgress, 80, 70, 213, 42, "Arial", 8, kProgress),
    DialogTemplate{kTemplateInfoBar, 0, 0, 300, 14, "MS Sans Serif", 8, nullptr, 0},
};

}  // namespace

// Linear search returning a pointer into the static table, valid for the whole run; an unknown id
// gives null.
const DialogTemplate* FindDialogTemplate(uint16_t id) {
  for (const DialogTemplate& t : kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace fwl
