/*
 * Builds the pictures window and owns a CameraWorker that runs on its own QThread. Every request
 * reaches the worker as a queued call through Ask, so the window never waits; the worker's signals
 * come back to slots that update the model, the grid, the labels, the picture view and the import
 * dialog. asked_ counts the requests sent, and only an Idle signal carrying that same count clears
 * busy_ and re-sorts the grid. importCancel_ is the flag that a running import shares with the
 * worker; Cancel, Disconnect and the destructor set it. connected_ decides which actions are
 * offered. Settings are loaded at start and saved on connect, on choosing a folder and at
 * destruction.
 */
#include "tools/qvpictures/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QVBoxLayout>

#include "tools/qvpictures/grid_view.h"
#include "tools/qvpictures/import_dialog.h"
#include "tools/qvpictures/picture_model.h"
#include "tools/qvpictures/picture_view.h"

namespace qvpictures {

namespace {

// The port list's entries in the order the update's port dialog shows them, then a device path.
const int kPortOrder[] = {1,          2, 3, 4, 5, 6, 7, 8, 9, kUsb, kSerialSearch, kDeviceSearch,
                          kDevicePath};

// The question names pictures as the camera names them: shown as plain text, never as markup.
bool AskWithMessageBox(QWidget* parent, const QString& question,
                       const QString& title = "Delete pictures") {
  // Cancel is the default button, so pressing Enter never confirms a deletion or a removal.
  QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::Cancel,
                  parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

MainWindow::MainWindow(const QString& cacheRoot, QWidget* parent)
    : QMainWindow(parent), worker_(new CameraWorker(cacheRoot)) {
  setWindowTitle("QV410/QV460 Pictures");
  setWindowIcon(QIcon::fromTheme("org.qvupdate.qvpictures"));
  model_ = new PictureModel(this);
  grid_ = new GridView(this);
  grid_->setModel(model_);
  grid_->setAccessibleName("Pictures on the camera");
  view_ = new PictureView(this);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(BuildConnectBar());
  layout->addWidget(grid_, 1);
  layout->addWidget(BuildActionBar());
  message_ = new QLabel(central);
  message_->setWordWrap(true);
  message_->setAccessibleName("Message");
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(message_);
  setCentralWidget(central);
  status_ = new QLabel("Not connected", this);
  status_->setAccessibleName("Camera status");
  status_->setTextFormat(Qt::PlainText);
  statusBar()->addWidget(status_, 1);

  // The worker is deleted on its own thread once that thread's loop has finished, through
  // deleteLater.
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
  WireWorker();
  // The settings are loaded before SetConnected(false), so the port choice is restored while every
  // camera action starts disabled.
  LoadSettings();
  SetConnected(false);
  resize(860, 640);
}

MainWindow::~MainWindow() {
  // The settings are saved first, while every widget still exists.
  SaveSettings();
  // An import on its way stops after its block: the worker's thread ends without waiting for it.
  if (importCancel_) importCancel_->store(true);
  // Close is queued behind any request already sent; wait() then blocks until the thread has
  // ended, so nothing runs on it after this window is gone.
  QMetaObject::invokeMethod(worker_, &CameraWorker::Close, Qt::QueuedConnection);
  thread_.quit();
  thread_.wait();
}

QWidget* MainWindow::BuildConnectBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel("&Port:", bar);
  port_ = new QComboBox(bar);
  // Each entry carries its choice as item data, so currentData and findData work by choice, not by
  // position.
  for (int choice : kPortOrder) port_->addItem(PortChoiceName(choice), choice);
  // The last entry of kPortOrder is the device path; its label is replaced by a plain name.
  port_->setItemText(port_->count() - 1, "Device path");
  port_->setAccessibleName("Port");
  label->setBuddy(port_);
  devicePath_ = new QLineEdit(bar);
  devicePath_->setPlaceholderText("/dev/ttyUSB0");
  devicePath_->setAccessibleName("Device path");
  connect_ = new QPushButton("&Connect", bar);
  connect_->setAccessibleName("Connect to the camera");
  disconnect_ = new QPushButton("&Disconnect", bar);
  disconnect_->setAccessibleName("Disconnect from the camera");
  auto* sortLabel = new QLabel("&Sort:", bar);
  sort_ = new QComboBox(bar);
  sort_->addItems({"By date", "By name"});
  sort_->setAccessibleName("Sort order");
  sortLabel->setBuddy(sort_);
  for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(port_),
                     static_cast<QWidget*>(devicePath_), static_cast<QWidget*>(connect_),
                     static_cast<QWidget*>(disconnect_)})
    row->addWidget(w);
  shoot_ = new QPushButton("S&hoot", bar);
  shoot_->setAccessibleName("Take a picture with the camera");
  clock_ = new QPushButton("Set c&lock", bar);
  clock_->setAccessibleName("Set the camera's clock from this computer's");
  name_ = new QPushButton("Na&me...", bar);
  name_->setAccessibleName("Name the camera");
  clip_ = new QPushButton("Save clip...", bar);
  clip_->setAccessibleName("Save the picture's sound clip as a WAV file");
  for (QWidget* w : {shoot_, clock_, name_, clip_}) row->addWidget(w);
  connect(shoot_, &QPushButton::clicked, this, &MainWindow::ShootPicture);
  connect(clock_, &QPushButton::clicked, this, &MainWindow::SetClockFromComputer);
  connect(name_, &QPushButton::clicked, this, &MainWindow::RenameCamera);
  connect(clip_, &QPushButton::clicked, this, &MainWindow::SaveCurrentClip);
  row->addStretch();
  row->addWidget(sortLabel);
  row->addWidget(sort_);
  // The path field can only be edited while the device path entry is chosen.
  connect(port_, &QComboBox::currentIndexChanged, this,
          [this] { devicePath_->setEnabled(port_->currentData().toInt() == kDevicePath); });
  connect(connect_, &QPushButton::clicked, this, &MainWindow::ConnectCamera);
  // Pressing Enter in the path field connects, just like the button.
  connect(devicePath_, &QLineEdit::returnPressed, this, &MainWindow::ConnectCamera);
  connect(disconnect_, &QPushButton::clicked, this, &MainWindow::DisconnectCamera);
  // Index 0 sorts by date and 1 by name, matching the order of the items added above and the clamp
  // in LoadSettings.
  connect(sort_, &QComboBox::currentIndexChanged, this, [this](int i) {
    KeepSelection([this, i] {
      model_->SetOrder(i == 0 ? PictureModel::Order::kDate : PictureModel::Order::kName);
    });
  });
  return bar;
}

QWidget* MainWindow::BuildActionBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  progress_ = new QLabel(bar);
  progress_->setAccessibleName("Progress");
  progress_->setTextFormat(Qt::PlainText);
  bar_ = new QProgressBar(bar);
  bar_->setAccessibleName("Thumbnails read");
  bar_->setMaximumWidth(220);
  open_ = new QPushButton("&Open", bar);
  open_->setAccessibleName("Open the picture full size");
  delete_ = new QPushButton("De&lete...", bar);
  delete_->setAccessibleName("Delete the selected pictures from the camera");
  importSelected_ = new QPushButton("&Import", bar);
  importSelected_->setAccessibleName("Import the selected pictures");
  importNew_ = new QPushButton("Import &new", bar);
  importNew_->setAccessibleName("Import every picture the import folder does not hold yet");
  importFolderButton_ = new QPushButton("&Folder...", bar);
  importFolderButton_->setAccessibleName("Choose the import folder");
  layout_ = new QComboBox(bar);
  layout_->addItems({"Camera's folders", "One folder"});
  layout_->setAccessibleName("Import layout");
  layout_->setToolTip(
      "Camera's folders: DCIM/100QV410/... under the import folder; one folder: "
      "every file straight into it");
  removeAfter_ = new QCheckBox("&Remove after import", bar);
  removeAfter_->setAccessibleName("Remove from the camera what was imported whole");
  row->addWidget(progress_, 1);
  row->addWidget(bar_);
  row->addWidget(open_);
  row->addWidget(delete_);
  row->addWidget(importSelected_);
  row->addWidget(importNew_);
  row->addWidget(importFolderButton_);
  row->addWidget(layout_);
  row->addWidget(removeAfter_);
  connect(importSelected_, &QPushButton::clicked, this, &MainWindow::ImportSelected);
  connect(importNew_, &QPushButton::clicked, this, &MainWindow::ImportNew);
  connect(importFolderButton_, &QPushButton::clicked, this, &MainWindow::ChooseImportFolder);
  connect(open_, &QPushButton::clicked, this, &MainWindow::OpenCurrent);
  connect(delete_, &QPushButton::clicked, this, &MainWindow::DeleteSelected);
  // Activating an item, by double-click or by Enter, opens the current picture.
  connect(grid_, &QListView::activated, this, &MainWindow::OpenCurrent);
  // With WidgetShortcut the Delete key acts only while the grid has focus, not while typing in the
  // path field.
  new QShortcut(
      QKeySequence::Delete, grid_, [this] { DeleteSelected(); }, Qt::WidgetShortcut);
  return bar;
}

void MainWindow::WireWorker() {
  // The worker lives on another thread, so these connections are queued and every slot runs on the
  // window's thread.
  connect(worker_, &CameraWorker::Connected, this, &MainWindow::OnConnected);
  connect(worker_, &CameraWorker::ConnectFailed, this, &MainWindow::OnConnectFailed);
  connect(worker_, &CameraWorker::Listed, this, &MainWindow::OnListed);
  connect(worker_, &CameraWorker::Dated, model_, &PictureModel::SetDate);
  connect(worker_, &CameraWorker::ThumbnailReady, model_, &PictureModel::SetThumbnail);
  connect(worker_, &CameraWorker::ThumbnailProgress, this, &MainWindow::OnProgress);
  connect(worker_, &CameraWorker::Removed, model_, &PictureModel::RemovePicture);
  connect(worker_, &CameraWorker::RemoveEnded, this, &MainWindow::OnRemoveEnded);
  connect(worker_, &CameraWorker::PictureFetched, view_, &PictureView::ShowPicture);
  connect(worker_, &CameraWorker::PictureFailed, view_, &PictureView::ShowFailure);
  connect(worker_, &CameraWorker::LinkLost, this, &MainWindow::OnLinkLost);
  connect(worker_, &CameraWorker::ImportProgress, this,
          [this](int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal) {
            // Progress that arrives while no dialog exists is dropped.
            if (importDialog_)
              importDialog_->SetProgress(filesDone, filesTotal, bytesDone, bytesTotal);
          });
  connect(worker_, &CameraWorker::ImportEnded, this, &MainWindow::OnImportEnded);
  connect(worker_, &CameraWorker::ActionEnded, this,
          [this](const QString& sentence, bool) { ShowMessage(sentence); });
  // A new picture is shown as it arrives: selected in the grid and opened full size.
  connect(worker_, &CameraWorker::Shot, this, [this](const QString& path) {
    // A path the model does not hold leaves the selection alone, but the picture is still opened.
    if (const int row = model_->RowOf(path); row >= 0) grid_->setCurrentIndex(model_->index(row));
    OpenPicture(path);
  });
  connect(worker_, &CameraWorker::Idle, this, [this](int served) {
    // An Idle that reports fewer requests than were sent is ignored, because later requests are
    // still waiting; only a matching count means the worker is truly idle.
    if (served == asked_) OnIdle();
  });
  connect(grid_, &GridView::ViewChanged, this, [this] {
    // A scroll or resize reorders the thumbnail queue toward the visible pictures, but only while
    // connected.
    if (connected_) Ask([this, paths = grid_->VisiblePaths()] { worker_->Prioritize(paths); });
  });
  connect(view_, &PictureView::PreviousWanted, this, [this](const QString& p) { Step(p, -1); });
  connect(view_, &PictureView::NextWanted, this, [this](const QString& p) { Step(p, +1); });
}

// A request to the worker, run on its thread after the ones before it.
void MainWindow::Ask(const std::function<void()>& call) {
  // The count rises before the call is queued, so the worker's Idle report can be matched against
  // it; requests run in the order they were sent.
  ++asked_;
  busy_ = true;
  QMetaObject::invokeMethod(worker_, call, Qt::QueuedConnection);
}

void MainWindow::ConnectCamera() {
  const int choice = port_->currentData().toInt();
  const QString path = devicePath_->text().trimmed();
  // A device path entry with an empty path is refused before anything else changes.
  if (choice == kDevicePath && path.isEmpty())
    return ShowMessage("Type the device path of the camera's line first.");
  // The chosen port is saved before connecting, so it is remembered even if the connection fails.
  SaveSettings();
  model_->Clear();
  ShowMessage(
      QString("Connecting on %1...").arg(choice == kDevicePath ? path : PortChoiceName(choice)));
  // Connect stays disabled until OnConnected or OnConnectFailed calls SetConnected.
  connect_->setEnabled(false);
  Ask([this, choice, path] { worker_->Open(choice, path); });
}

void MainWindow::DisconnectCamera() {
  // The cancel flag is set first, so a running import stops after its current block rather than
  // finishing the queue.
  if (importCancel_) importCancel_->store(true);
  Ask([this] { worker_->Close(); });
  // The window clears itself at once, without waiting for the worker to close.
  model_->Clear();
  SetConnected(false);
  status_->setText("Not connected");
  progress_->clear();
}

void MainWindow::OnConnected(const QString& statusLine) {
  SetConnected(true);
  ShowMessage({});
  status_->setText(statusLine);
}

void MainWindow::OnConnectFailed(const QString& sentence) {
  SetConnected(false);
  status_->setText("Not connected");
  ShowMessage(sentence);
}

void MainWindow::OnListed(const QVector<CardItem>& pictures, const QString& note) {
  model_->SetPictures(pictures);
  if (!note.isEmpty()) ShowMessage(note);
  // An empty card gets a note, because no thumbnail progress will ever replace the empty line.
  if (pictures.isEmpty()) progress_->setText("The camera's card holds no pictures.");
  // The thumbnails of what the window shows come first.
  Ask([this, paths = grid_->VisiblePaths()] { worker_->Prioritize(paths); });
}

void MainWindow::OnProgress(int done, int total) {
  // A maximum of at least 1 keeps the bar valid for an empty card; at 3 of 10 the line reads
  // "Reading thumbnails: 3 of 10", and once done reaches total it shows the picture count instead.
  bar_->setRange(0, std::max(total, 1));
  bar_->setValue(done);
  progress_->setText(done < total ? QString("Reading thumbnails: %1 of %2").arg(done).arg(total)
                                  : QString("%1 pictures").arg(model_->PictureCount()));
}

void MainWindow::OnLinkLost(const QString& sentence) {
  SetConnected(false);
  status_->setText("Not connected");
  // The bar's value is how many thumbnails had been read when the link was lost.
  progress_->setText(
      QString("Stopped: %1 of %2 pictures shown").arg(bar_->value()).arg(model_->PictureCount()));
  ShowMessage(sentence);
}

void MainWindow::OnIdle() {
  busy_ = false;
  if (connected_) {
    // Once the worker has nothing left to do, the grid is sorted again with the selection kept.
    KeepSelection([this] { model_->Resort(); });
    progress_->setText(QString("%1 pictures").arg(model_->PictureCount()));
  }
}

// Runs a change of the grid's order with the selection and the current picture kept.
void MainWindow::KeepSelection(const std::function<void()>& change) {
  // The selection is recorded by path, because rows move when the order changes.
  QStringList selected;
  for (const QModelIndex& index : grid_->selectionModel()->selectedIndexes())
    selected << index.data(PictureModel::kPathRole).toString();
  const QString current = grid_->currentIndex().data(PictureModel::kPathRole).toString();
  change();
  // Paths that are no longer in the model are skipped.
  for (const QString& path : selected)
    if (const int row = model_->RowOf(path); row >= 0)
      grid_->selectionModel()->select(model_->index(row), QItemSelectionModel::Select);
  // NoUpdate moves the current item without touching the selection that was just restored.
  if (const int row = model_->RowOf(current); row >= 0)
    grid_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
}

QStringList MainWindow::SelectedPaths() const {
  QStringList paths;
  for (const QModelIndex& index : grid_->selectionModel()->selectedIndexes()) {
    const QString path = index.data(PictureModel::kPathRole).toString();
    // Indexes without a path are left out, so the list holds only pictures.
    if (!path.isEmpty()) paths << path;
  }
  return paths;
}

void MainWindow::DeleteSelected() {
  const QStringList paths = SelectedPaths();
  if (!connected_ || paths.isEmpty()) return;
  const QString question =
      paths.size() == 1
          ? QString(
                "Delete %1 from the camera? Its sound clip goes with it. This cannot be undone.")
                .arg(NameOf(paths[0]))
          : QString(
                "Delete %1 pictures from the camera? Their sound clips go with them. This cannot "
                "be undone.")
                .arg(paths.size());
  // A confirmation hook, when one is set, replaces the message box.
  const bool yes = confirm_ ? confirm_(question) : AskWithMessageBox(this, question);
  if (!yes) return;
  progress_->setText(QString("Deleting %1 pictures...").arg(paths.size()));
  // Rows leave the grid one by one through the worker's Removed signal, not here.
  Ask([this, paths] { worker_->Remove(paths); });
}

void MainWindow::OnRemoveEnded(int removed, const QString& failure) {
  progress_->setText(QString("%1 deleted; %2 pictures").arg(removed).arg(model_->PictureCount()));
  if (!failure.isEmpty()) ShowMessage(QString("Not every picture was deleted: %1").arg(failure));
}

void MainWindow::ImportSelected() {
  const QStringList paths = SelectedPaths();
  // With nothing selected nothing happens, because an empty list would mean an import of
  // everything new.
  if (!paths.isEmpty()) StartImport(paths);
}

// An empty list asks for every picture the import folder lacks.
void MainWindow::ImportNew() { StartImport({}); }

void MainWindow::SetImportFolder(const QString& folder) {
  importFolder_ = folder;
  // An open import dialog is told of the new folder as well.
  if (importDialog_) importDialog_->SetFolder(folder);
}

void MainWindow::ChooseImportFolder() {
  const QString chosen =
      chooseFolder_ ? chooseFolder_(importFolder_)
                    : QFileDialog::getExistingDirectory(this, "Import folder", importFolder_);
  // A cancelled choice comes back empty and keeps the old folder; the settings are saved either
  // way.
  if (!chosen.isEmpty()) SetImportFolder(chosen);
  SaveSettings();
}

// One import at a time, with its progress window; the window stays usable meanwhile.
void MainWindow::StartImport(const QStringList& paths) {
  // Only one import can run at a time, and only while connected.
  if (!connected_ || (importDialog_ && importDialog_->Running())) return;
  const bool remove = removeAfter_->isChecked();
  // Confirmation is asked only when pictures will be removed from the camera afterwards.
  if (remove) {
    const QString question =
        paths.isEmpty()
            ? QString(
                  "Import every picture the folder lacks, then remove from the camera each "
                  "picture that is whole in %1?")
                  .arg(importFolder_)
            : QString(
                  "Import %1 pictures, then remove from the camera each one that is whole in "
                  "%2?")
                  .arg(paths.size())
                  .arg(importFolder_);
    if (!(confirm_ ? confirm_(question) : AskWithMessageBox(this, question, "Import pictures")))
      return;
  }
  // The dialog is built once and reused, so its CancelWanted signal is connected only once.
  if (!importDialog_) {
    importDialog_ = new ImportDialog(importFolder_, this);
    connect(importDialog_, &ImportDialog::CancelWanted, this, [this] {
      if (importCancel_) importCancel_->store(true);
    });
  }
  importDialog_->SetFolder(importFolder_);
  importDialog_->Start();
  importDialog_->show();
  ImportRequest request;
  request.paths = paths;
  request.folder = importFolder_;
  // Index 1 is "One folder", which puts every file straight into the import folder.
  request.flat = layout_->currentIndex() == 1;
  request.remove = remove;
  // The window keeps the same cancel flag the request carries, so Cancel, Disconnect and the
  // destructor can reach the import on the worker's thread.
  importCancel_ = request.cancel;
  // The import buttons stay disabled until OnImportEnded.
  importSelected_->setEnabled(false);
  importNew_->setEnabled(false);
  progress_->setText(paths.isEmpty() ? QString("Importing what is new...")
                                     : QString("Importing %1 pictures...").arg(paths.size()));
  Ask([this, request] { worker_->Import(request); });
}

void MainWindow::OnImportEnded(const ImportSummary& summary) {
  // Dropping the flag means a later Cancel or Disconnect no longer touches the import that just
  // ended.
  importCancel_.reset();
  if (importDialog_) importDialog_->Finish(summary);
  // The buttons come back only if the camera is still connected.
  importSelected_->setEnabled(connected_);
  importNew_->setEnabled(connected_);
  // Only the first line of the summary is shown here; the list of failures appears only in the
  // dialog.
  progress_->setText(ImportSummaryText(summary).section('\n', 0, 0));
}

QString MainWindow::AskText(const QString& what, const QString& initial) {
  // what picks the dialog: "clip" opens a save dialog for a WAV file, and anything else asks for
  // the camera's name.
  if (askText_) return askText_(what, initial);
  if (what == "clip")
    return QFileDialog::getSaveFileName(this, "Save the sound clip", initial, "WAV files (*.wav)");
  return QInputDialog::getText(this, "Name the camera", "The camera's name:", QLineEdit::Normal,
                               initial);
}

void MainWindow::ShootPicture() {
  if (!connected_) return;
  ShowMessage("Taking a picture...");
  Ask([this] { worker_->Shoot(); });
}

void MainWindow::SetClockFromComputer() {
  if (!connected_) return;
  // The time is taken when the button is clicked, not when the worker gets to the request.
  Ask([this, now = QDateTime::currentDateTime()] { worker_->SetClock(now); });
}

void MainWindow::RenameCamera() {
  if (!connected_) return;
  const QString name = AskText("name", {});
  // An empty or declined name sends nothing.
  if (!name.isEmpty()) Ask([this, name] { worker_->SetName(name); });
}

void MainWindow::SaveCurrentClip() {
  const QString path = grid_->currentIndex().data(PictureModel::kPathRole).toString();
  if (!connected_ || path.isEmpty()) return;
  // Everything before the first dot is kept, so "IMG_0042.JPG" suggests IMG_0042.WAV in the import
  // folder.
  const QString stem = NameOf(path).section('.', 0, 0);
  const QString file = AskText("clip", importFolder_ + "/" + stem + ".WAV");
  if (!file.isEmpty()) Ask([this, path, file] { worker_->SaveClip(path, file); });
}

void MainWindow::OpenCurrent() {
  const QString path = grid_->currentIndex().data(PictureModel::kPathRole).toString();
  if (!path.isEmpty() && connected_) OpenPicture(path);
}

void MainWindow::OpenPicture(const QString& path) {
  // The view is shown with a fetching note before the request is sent; PictureFetched or
  // PictureFailed later replace that note.
  view_->ShowFetching(path);
  view_->show();
  view_->raise();
  Ask([this, path] { worker_->FetchPicture(path); });
}

// The picture by from the one shown, in the grid's order.
void MainWindow::Step(const QString& from, int by) {
  // With pictures a, b, c in order, stepping +1 from b opens c, and +1 from c goes out of range
  // and does nothing. A path that is not found has index -1, so +1 from it opens the first
  // picture.
  const QStringList paths = model_->PathsInOrder();
  const int at = int(paths.indexOf(from)) + by;
  if (at < 0 || at >= paths.size() || !connected_) return;
  grid_->setCurrentIndex(model_->index(model_->RowOf(paths[at])));
  OpenPicture(paths[at]);
}

void MainWindow::SetConnected(bool connected) {
  connected_ = connected;
  // Connect is always enabled again, undoing the disabling done in ConnectCamera.
  connect_->setEnabled(true);
  disconnect_->setEnabled(connected);
  open_->setEnabled(connected);
  delete_->setEnabled(connected);
  for (QPushButton* b : {shoot_, clock_, name_, clip_}) b->setEnabled(connected);
  // The import buttons stay off while an import is still running, even when connected.
  const bool importing = importDialog_ && importDialog_->Running();
  importSelected_->setEnabled(connected && !importing);
  importNew_->setEnabled(connected && !importing);
}

void MainWindow::ShowMessage(const QString& sentence) { message_->setText(sentence); }

QString MainWindow::StatusText() const { return status_->text(); }
QString MainWindow::MessageText() const { return message_->text(); }
QString MainWindow::ProgressText() const { return progress_->text(); }

void MainWindow::SaveSettings() const {
  QSettings settings;
  // The port is stored as its choice value, not its list position, so the setting survives a
  // change to the order of the list.
  settings.setValue("connection/port", port_->currentData().toInt());
  settings.setValue("connection/devicePath", devicePath_->text());
  settings.setValue("grid/order", sort_->currentIndex());
  settings.setValue("import/folder", importFolder_);
  settings.setValue("import/layout", layout_->currentIndex());
  settings.setValue("import/remove", removeAfter_->isChecked());
}

void MainWindow::LoadSettings() {
  QSettings settings;
  // The serial search is the default; a stored value that no entry holds falls back to the first
  // entry.
  const int at = port_->findData(settings.value("connection/port", kSerialSearch).toInt());
  port_->setCurrentIndex(at < 0 ? 0 : at);
  devicePath_->setText(settings.value("connection/devicePath").toString());
  devicePath_->setEnabled(port_->currentData().toInt() == kDevicePath);
  // Values other than 1 fall back to 0, so a stray setting cannot pick an index the box lacks.
  sort_->setCurrentIndex(settings.value("grid/order", 0).toInt() == 1 ? 1 : 0);
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // When the desktop reports no Pictures folder, the home folder is used instead.
  if (pictures.isEmpty()) pictures = QDir::homePath();
  SetImportFolder(settings.value("import/folder", pictures).toString());
  layout_->setCurrentIndex(settings.value("import/layout", 0).toInt() == 1 ? 1 : 0);
  removeAfter_->setChecked(settings.value("import/remove", false).toBool());
}

}  // namespace qvpictures
