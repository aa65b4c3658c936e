// The pictures window: the port to connect on, the camera's status line, the grid of the card's
// pictures with its progress line, and the picture view. It asks the camera worker for
// everything and never waits on it.
#pragma once

#include <QMainWindow>
#include <QThread>
#include <functional>

#include "tools/qvpictures/camera_worker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qvpictures {

class GridView;
class ImportDialog;
class PictureModel;
class PictureView;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // cacheRoot: where thumbnails are kept (the desktop's cache folder when empty).
  explicit MainWindow(const QString& cacheRoot = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Asks before deleting: given the question, true to go on. A message box by default.
  void SetConfirmation(std::function<bool(const QString&)> confirm) {
    confirm_ = std::move(confirm);
  }

  // Asks for the import folder, starting from the one given: the folder, or empty to keep the
  // old one. A folder dialog by default.
  void SetFolderChooser(std::function<QString(const QString&)> choose) {
    chooseFolder_ = std::move(choose);
  }
  // Asks for a text (the camera's new name, the file to save a clip in), starting from the one
  // given: the text, or empty when the owner declined. An input or file dialog by default.
  void SetTextAsker(std::function<QString(const QString& what, const QString& initial)> ask) {
    askText_ = std::move(ask);
  }

  // The folder imports go into (remembered; the desktop's Pictures folder at first).
  QString ImportFolder() const { return importFolder_; }
  void SetImportFolder(const QString& folder);

  // For the tests and for whoever drives the window: its parts.
  GridView* Grid() const { return grid_; }
  PictureModel* Model() const { return model_; }
  PictureView* View() const { return view_; }
  CameraWorker* Worker() const { return worker_; }
  QComboBox* PortBox() const { return port_; }
  QLineEdit* DevicePathEdit() const { return devicePath_; }
  QPushButton* ConnectButton() const { return connect_; }
  QPushButton* ShootButton() const { return shoot_; }
  QPushButton* ImportSelectedButton() const { return importSelected_; }
  QPushButton* ImportNewButton() const { return importNew_; }
  QComboBox* LayoutBox() const { return layout_; }
  QCheckBox* RemoveAfterImportBox() const { return removeAfter_; }
  ImportDialog* Importing() const { return importDialog_; }
  QString StatusText() const;
  QString MessageText() const;
  QString ProgressText() const;
  bool Connected() const { return connected_; }
  // True while the worker has something to do (a request, or thumbnails still coming).
  bool Busy() const { return busy_; }

 public slots:
  void ConnectCamera();
  void DisconnectCamera();
  void DeleteSelected();
  void OpenCurrent();
  void ImportSelected();
  void ImportNew();
  void ChooseImportFolder();
  void ShootPicture();
  void SetClockFromComputer();
  void RenameCamera();
  void SaveCurrentClip();

 private:
  QWidget* BuildConnectBar();
  QWidget* BuildActionBar();
  void WireWorker();
  void OnConnected(const QString& statusLine);
  void OnConnectFailed(const QString& sentence);
  void OnListed(const QVector<CardItem>& pictures, const QString& note);
  void OnProgress(int done, int total);
  void OnLinkLost(const QString& sentence);
  void OnRemoveEnded(int removed, const QString& failure);
  void OnIdle();
  void StartImport(const QStringList& paths);
  void OnImportEnded(const ImportSummary& summary);
  QString AskText(const QString& what, const QString& initial);
  QStringList SelectedPaths() const;
  void OpenPicture(const QString& path);
  void Step(const QString& from, int by);
  void SetConnected(bool connected);
  void ShowMessage(const QString& sentence);
  void SaveSettings() const;
  void LoadSettings();
  void Ask(const std::function<void()>& call);
  void KeepSelection(const std::function<void()>& change);

  QThread thread_;
  CameraWorker* worker_;
  PictureModel* model_;
  GridView* grid_;
  PictureView* view_;
  QComboBox* port_;
  QLineEdit* devicePath_;
  QPushButton* connect_;
  QPushButton* disconnect_;
  QComboBox* sort_;
  QPushButton* open_;
  QPushButton* delete_;
  QPushButton* shoot_;
  QPushButton* clock_;
  QPushButton* name_;
  QPushButton* clip_;
  std::function<QString(const QString&, const QString&)> askText_;
  QPushButton* importSelected_;
  QPushButton* importNew_;
  QPushButton* importFolderButton_;
  QComboBox* layout_;
  QCheckBox* removeAfter_;
  ImportDialog* importDialog_ = nullptr;
  std::shared_ptr<std::atomic<bool>> importCancel_;
  QString importFolder_;
  std::function<QString(const QString&)> chooseFolder_;
  QLabel* progress_;
  QProgressBar* bar_;
  QLabel* message_;
  QLabel* status_;
  bool connected_ = false;
  bool busy_ = false;
  int asked_ = 0;  // requests sent to the worker
  std::function<bool(const QString&)> confirm_;
};

}  // namespace qvpictures
