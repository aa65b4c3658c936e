// The message dialogs' table, and the progress window's closing, which belongs to the update's
// bookkeeping rather than to any window library.
#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/update_ui.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

// One dialog's class, template and the strings it can show. Slots left out of an entry are
// zero-filled, so string 0 marks an unused slot that MessageStringId skips.
struct MessageEntry {
  MessageDialogInfo info;
  // selector -> string; a dialog with one message has it at selector -1.
  struct {
    int16_t selector;
    uint32_t string;
  } texts[3];
};

// The selector of a dialog that has one message. When the first slot carries it, that string is
// returned whatever selector is asked for.
constexpr int16_t kFixed = -1;

constexpr MessageEntry kMessages[] = {
    {{MessageDialog::kFileCheck, "CFileCheckDlg", 103},
     {{kFileCheckWrongFile, kStrWrongFile}, {kFileCheckSameVersion, kStrSameVersion}}},
    {{MessageDialog::kFileError, "CFileErrorDlg", 105},
     {{kFileErrorCanceled, kStrSelectionCanceled},
      {kFileErrorInvalid, kStrInvalidFile},
      {kFileErrorNotEnough, kStrNotEnoughFiles}}},
    {{MessageDialog::kDone, "CDoneDlg", 104}, {{kFixed, kStrFilesWritten}}},
    {{MessageDialog::kFail, "CFailDlg", 1538}, {{kFixed, kStrUpdateFailed}}},
    {{MessageDialog::kNotFound, "CNotFoundDlg", 1539}, {{kFixed, kStrNotFoundExit}}},
    {{MessageDialog::kNotFoundRetry, "CNotFoundRetryDlg", 1541}, {{kFixed, kStrNotFoundRetry}}},
    {{MessageDialog::kNoCard, "CNoCardDlg", 1542}, {{kFixed, kStrNoCard}}},
};

// Linear search of the table. A kind that is not listed falls back to the first entry, kFileCheck,
// so a reference is always returned.
const MessageEntry& EntryFor(MessageDialog kind) {
  for (const MessageEntry& entry : kMessages)
    if (entry.info.kind == kind) return entry;
  return kMessages[0];
}

}  // namespace

const MessageDialogInfo& DescribeMessageDialog(MessageDialog kind) { return EntryFor(kind).info; }

uint32_t MessageStringId(MessageDialog kind, int16_t selector) {
  const MessageEntry& entry = EntryFor(kind);
  // For example, kDone with any selector gives kStrFilesWritten. kFileError with selector 3 gives
  // kStrInvalidFile, and with selector 2 it gives 0.
  if (entry.texts[0].selector == kFixed) return entry.texts[0].string;
  for (const auto& text : entry.texts)
    if (text.string != 0 && text.selector == selector) return text.string;
  return 0;
}

// The window is destroyed first. The object and the flags are touched only when the updater marks
// the window open with exactly 1. The pointer is cleared before delete, so the updater never keeps
// the deleted object.
void CProgressDlg::CloseProgress() {
  DestroyWindow();
  CUpdater* updater = theUpdater;
  if (updater == nullptr || updater->m_bProgressOpen != 1) return;
  if (CProgressDlg* dialog = updater->m_pProgressDlg) {
    updater->m_pProgressDlg = nullptr;
    delete dialog;
  }
  updater->m_bProgressOpen = 0;
}

}  // namespace fwl
