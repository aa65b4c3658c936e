/*
 * Shows one picture in a dialog, with the picture in a scroll area and its description in a
 * fixed-width label beside it. ShowFetching, ShowPicture and ShowFailure each set the current path
 * and image. The fit and 100 % buttons, resizing and those calls all redraw through ShowImage,
 * which does nothing while no image is held. The previous and next buttons and the arrow keys only
 * emit the current path; the receiver chooses the neighbour and calls back with it.
 */
#include "tools/qvpictures/picture_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "tools/qvpictures/picture_model.h"

namespace qvpictures {

// Builds one HTML line per field, joined with <br>. Only the name is escaped, and the code fields
// are shown as raw numbers. A sound size of zero or less reads as no clip.
QString DescriptionText(const QString& path, const PictureDescription& d) {
  QStringList lines;
  lines << QString("<b>%1</b>").arg(NameOf(path).toHtmlEscaped());
  lines << QString("Taken: %1").arg(QString::fromStdString(FormatClock(d.clock)));
  lines << QString("Size: %1 bytes").arg(d.size);
  lines << QString("Picture: %1 x %2 pixels (resolution code %3)")
               .arg(d.width)
               .arg(d.height)
               .arg(d.resolution);
  lines << QString("Quality: code %1").arg(d.quality);
  lines << QString("Mode: code %1").arg(d.mode);
  lines << QString("imfg flag: %1").arg(d.imfgFlag ? "set" : "not set");
  lines << QString("Exposure: value %1, shutter %2, f-number %3")
               .arg(d.exposure)
               .arg(d.shutter)
               .arg(d.fNumber);
  lines << QString("White balance: mode code %1").arg(d.whiteBalance);
  lines << (d.soundSize > 0 ? QString("Sound clip: %1 bytes as WAV").arg(d.soundSize)
                            : QString("Sound clip: none"));
  return lines.join("<br>");
}

PictureView::PictureView(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Picture");
  setAccessibleName("Picture view");
  scroll_ = new QScrollArea(this);
  scroll_->setAccessibleName("Picture");
  scroll_->setAlignment(Qt::AlignCenter);
  // The label sits inside the scroll area, so at 100 % a picture larger than the viewport can be
  // scrolled.
  picture_ = new QLabel(scroll_);
  picture_->setAlignment(Qt::AlignCenter);
  scroll_->setWidget(picture_);
  scroll_->setWidgetResizable(true);
  description_ = new QLabel(this);
  description_->setAccessibleName("Description");
  description_->setTextFormat(Qt::RichText);
  description_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // A fixed width keeps the picture area the only part that grows with the dialog, since the
  // scroll area has stretch 1.
  description_->setFixedWidth(280);
  description_->setWordWrap(true);
  description_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* previous = new QPushButton("&Previous", this);
  auto* next = new QPushButton("&Next", this);
  fitButton_ = new QPushButton("&Fit", this);
  actualButton_ = new QPushButton("&100 %", this);
  fitButton_->setCheckable(true);
  actualButton_->setCheckable(true);
  previous->setAccessibleName("Previous picture");
  next->setAccessibleName("Next picture");
  fitButton_->setAccessibleName("Fit the picture to the window");
  actualButton_->setAccessibleName("Show the picture at 100 percent");
  // The current path is read when the signal fires, so a picture shown later is the one the
  // request starts from.
  connect(previous, &QPushButton::clicked, this, [this] { emit PreviousWanted(path_); });
  connect(next, &QPushButton::clicked, this, [this] { emit NextWanted(path_); });
  // The two checkable buttons work as a pair: SetFitted checks one and unchecks the other.
  connect(fitButton_, &QPushButton::clicked, this, [this] { SetFitted(true); });
  connect(actualButton_, &QPushButton::clicked, this, [this] { SetFitted(false); });
  // The arrow keys do the same as the previous and next buttons.
  new QShortcut(QKeySequence(Qt::Key_Left), this, [this] { emit PreviousWanted(path_); });
  new QShortcut(QKeySequence(Qt::Key_Right), this, [this] { emit NextWanted(path_); });

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {previous, next, fitButton_, actualButton_}) buttons->addWidget(b);
  buttons->addStretch();
  auto* body = new QHBoxLayout;
  body->addWidget(scroll_, 1);
  body->addWidget(description_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);
  resize(900, 600);
  // Called last because SetFitted needs both buttons and the scroll area; with no image yet,
  // ShowImage returns at once.
  SetFitted(true);
}

void PictureView::ShowFetching(const QString& path) {
  path_ = path;
  // Dropping the old image stops a resize or a fit toggle from redrawing the previous picture
  // while this one is fetched.
  image_ = QImage();
  picture_->setPixmap({});
  picture_->setText(QString("Fetching %1 from the camera...").arg(NameOf(path)));
  description_->setText(QString("<b>%1</b>").arg(NameOf(path).toHtmlEscaped()));
  setWindowTitle(NameOf(path));
}

void PictureView::ShowPicture(const OpenedPicture& picture) {
  path_ = picture.path;
  image_ = picture.image;
  // The description is filled even when the bytes do not decode, so the data can still be read.
  description_->setText(DescriptionText(picture.path, picture.description));
  setWindowTitle(NameOf(picture.path));
  if (image_.isNull()) {
    picture_->setPixmap({});
    picture_->setText("The picture's bytes do not make a picture this program can show.");
    return;
  }
  ShowImage();
}

void PictureView::ShowFailure(const QString& path, const QString& sentence) {
  path_ = path;
  image_ = QImage();
  picture_->setPixmap({});
  // The description is left as it was, and word wrap stays on for any later text.
  picture_->setText(sentence);
  picture_->setWordWrap(true);
}

void PictureView::SetFitted(bool fit) {
  fit_ = fit;
  fitButton_->setChecked(fit);
  actualButton_->setChecked(!fit);
  // When fitting, the label follows the viewport's size. At 100 % it keeps the image's size, so
  // scroll bars appear.
  scroll_->setWidgetResizable(fit);
  ShowImage();
}

void PictureView::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // At 100 % the pixmap does not depend on the window size, so only the fitted view is redrawn.
  if (fit_) ShowImage();
}

void PictureView::ShowImage() {
  if (image_.isNull()) return;
  if (fit_) {
    // A 4-pixel margin is kept. For example, a 600x500 viewport gives room 596x496, and a
    // 1600x1200 image scales to 596x447 to keep its aspect.
    const QSize room = scroll_->viewport()->size() - QSize(4, 4);
    picture_->setPixmap(
        QPixmap::fromImage(image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  } else {
    picture_->setPixmap(QPixmap::fromImage(image_));
    // Sizes the label to the image so the scroll area can scroll over the whole picture.
    picture_->resize(image_.size());
  }
}

}  // namespace qvpictures
