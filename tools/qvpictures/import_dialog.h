// The import's progress window: files and bytes done, the rate and the time left, and Cancel.
// Once the import has ended it says how, and Cancel becomes Close.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qvpictures {

struct ImportSummary;

// "12.3 KB", "1.2 MB": a byte count as people read it.
QString ByteText(qint64 bytes);
// The progress line: "3 of 10 files, 45.0 KB of 120.0 KB, 5.6 KB/s, 13 s left"; no rate or time
// left before a second has gone by or a byte has come.
QString ImportProgressText(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal,
                           double seconds);
// How an import ended, in one sentence.
QString ImportSummaryText(const ImportSummary& summary);

class ImportDialog : public QDialog {
  Q_OBJECT
 public:
  ImportDialog(const QString& folder, QWidget* parent);

  // A new import starts: the counts go back to nothing and Cancel is offered.
  void Start();
  void SetProgress(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal);
  void Finish(const ImportSummary& summary);
  void SetFolder(const QString& folder);

  QString ProgressText() const;
  QString ResultText() const;
  QPushButton* CancelButton() const { return cancel_; }
  bool Running() const { return running_; }

 signals:
  void CancelWanted();

 private:
  QLabel* folder_;
  QLabel* progress_;
  QLabel* result_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QElapsedTimer clock_;
  bool running_ = false;
};

}  // namespace qvpictures
