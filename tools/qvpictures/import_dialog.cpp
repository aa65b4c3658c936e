/*
 * Turns byte counts, import progress and an import's outcome into text, and shows them in a
 * dialog. The dialog holds a folder label, a progress line, a bar, a result label and one button.
 * Start must come before SetProgress: it restarts the clock that the rate is measured from and
 * marks the import as running. Finish marks it ended. The button reads running_: while an import
 * runs it asks to cancel through CancelWanted, and after Finish the same button closes the dialog.
 * Stopping the import itself is left to whoever listens to CancelWanted.
 */
#include "tools/qvpictures/import_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "tools/qvpictures/camera_worker.h"

namespace qvpictures {

// Steps are powers of 1024 with one decimal, for example 1536 gives "1.5 KB" and 3145728 gives
// "3.0 MB"; a negative count falls into the first branch.
QString ByteText(qint64 bytes) {
  if (bytes < 1024) return QString("%1 bytes").arg(bytes);
  if (bytes < 1024 * 1024) return QString("%1 KB").arg(double(bytes) / 1024, 0, 'f', 1);
  return QString("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

QString ImportProgressText(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal,
                           double seconds) {
  QString text = QString("%1 of %2 files, %3 of %4")
                     .arg(filesDone)
                     .arg(filesTotal)
                     .arg(ByteText(bytesDone), ByteText(bytesTotal));
  // Before a full second, or with no byte yet, there is no rate to divide by, so the line stops at
  // the counts.
  if (seconds < 1 || bytesDone <= 0) return text;
  const double rate = double(bytesDone) / seconds;
  // Bytes left are clamped at zero and rounded up to whole seconds: 46080 bytes done in 8 s is
  // 5760 bytes/s, and with 122880 in all, 76800 left takes 13.3 s, shown as 14 s.
  const qint64 left = qint64(std::ceil(double(std::max<qint64>(bytesTotal - bytesDone, 0)) / rate));
  text += QString(", %1/s").arg(ByteText(qint64(rate)));
  // From a minute on, the time is split: 75 s reads "1 min 15 s left".
  text += left >= 60 ? QString(", %1 min %2 s left").arg(left / 60).arg(left % 60)
                     : QString(", %1 s left").arg(left);
  return text;
}

QString ImportSummaryText(const ImportSummary& s) {
  QString text =
      s.cancelled ? QString("Cancelled: %1 %2 (%3) imported") : QString("%1 %2 (%3) imported");
  // The singular is used for exactly one file; skipped files are reported even when there are
  // none.
  text = text.arg(s.files).arg(s.files == 1 ? "file" : "files").arg(ByteText(s.bytes));
  text += QString("; %1 already in the folder").arg(s.skipped);
  if (s.renamed > 0)
    text += QString("; %1 saved under a new name beside another picture").arg(s.renamed);
  if (s.removed > 0) text += QString("; %1 removed from the camera").arg(s.removed);
  // Each failure goes on its own line after the count; with no failures the sentence simply ends
  // with a period.
  if (!s.failures.isEmpty())
    text += QString("; %1 failed:\n%2").arg(s.failures.size()).arg(s.failures.join("\n"));
  else
    text += ".";
  return text;
}

// Every label uses plain text, so folder names and failure text are never read as markup.
ImportDialog::ImportDialog(const QString& folder, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Import pictures");
  auto* layout = new QVBoxLayout(this);
  folder_ = new QLabel(this);
  folder_->setTextFormat(Qt::PlainText);
  folder_->setAccessibleName("Import folder");
  progress_ = new QLabel(this);
  progress_->setTextFormat(Qt::PlainText);
  progress_->setAccessibleName("Import progress");
  bar_ = new QProgressBar(this);
  bar_->setAccessibleName("Bytes imported");
  result_ = new QLabel(this);
  result_->setTextFormat(Qt::PlainText);
  result_->setWordWrap(true);
  result_->setAccessibleName("Import result");
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setAccessibleName("Cancel the import");
  for (QWidget* w : {static_cast<QWidget*>(folder_), static_cast<QWidget*>(progress_),
                     static_cast<QWidget*>(bar_), static_cast<QWidget*>(result_)})
    layout->addWidget(w);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  // While idle the button just closes the dialog; while running it disables itself so a second
  // click sends no second request, until Finish enables it again.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (!running_) return accept();
    cancel_->setEnabled(false);
    result_->setText("Cancelling after the block on its way...");
    emit CancelWanted();
  });
  SetFolder(folder);
  resize(460, 160);
}

void ImportDialog::SetFolder(const QString& folder) { folder_->setText("Into " + folder); }

// The bar sits at 0 of 1 until the first SetProgress gives it real totals.
void ImportDialog::Start() {
  running_ = true;
  clock_.start();
  bar_->setRange(0, 1);
  bar_->setValue(0);
  progress_->setText("Looking at what the folder holds...");
  result_->clear();
  cancel_->setText("Cancel");
  cancel_->setAccessibleName("Cancel the import");
  cancel_->setEnabled(true);
}

void ImportDialog::SetProgress(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal) {
  // The bar counts kilobytes, so that a large import stays within its int range.
  bar_->setRange(0, int(std::max<qint64>(bytesTotal / 1024, 1)));
  // bytesDone is clamped to the total so the bar never passes its maximum; for a total of 2500000
  // bytes the maximum is 2441.
  bar_->setValue(int(std::min(bytesDone, bytesTotal) / 1024));
  // The elapsed milliseconds become seconds here, which ImportProgressText needs to reach 1 before
  // it shows a rate.
  progress_->setText(ImportProgressText(filesDone, filesTotal, bytesDone, bytesTotal,
                                        double(clock_.elapsed()) / 1000));
}

void ImportDialog::Finish(const ImportSummary& summary) {
  // With running_ cleared, the next click on the button closes the dialog instead of cancelling.
  running_ = false;
  result_->setText(ImportSummaryText(summary));
  cancel_->setText("Close");
  cancel_->setAccessibleName("Close the import window");
  cancel_->setEnabled(true);
}

// These read back what the labels show.
QString ImportDialog::ProgressText() const { return progress_->text(); }
QString ImportDialog::ResultText() const { return result_->text(); }

}  // namespace qvpictures
