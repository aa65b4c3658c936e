// A picture full size once fetched: fitted to the window or at 100 %, the previous and next
// picture of the grid, and the picture's description beside it.
#pragma once

#include <QDialog>
#include <QImage>

#include "tools/qvpictures/camera_worker.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace qvpictures {

class PictureView : public QDialog {
  Q_OBJECT
 public:
  explicit PictureView(QWidget* parent = nullptr);

  // The picture is on its way from the camera.
  void ShowFetching(const QString& path);
  void ShowPicture(const OpenedPicture& picture);
  void ShowFailure(const QString& path, const QString& sentence);
  QString Path() const { return path_; }
  const QImage& Image() const { return image_; }
  bool Fitted() const { return fit_; }
  void SetFitted(bool fit);

 signals:
  void PreviousWanted(const QString& path);
  void NextWanted(const QString& path);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowImage();

  QString path_;
  QImage image_;
  bool fit_ = true;
  QScrollArea* scroll_;
  QLabel* picture_;
  QLabel* description_;
  QPushButton* fitButton_;
  QPushButton* actualButton_;
};

// The description's lines, as the view shows them.
QString DescriptionText(const QString& path, const PictureDescription& d);

}  // namespace qvpictures
