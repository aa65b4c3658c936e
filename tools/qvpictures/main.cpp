// qvpictures: the camera's pictures in a window.
#include <QApplication>

#include "tools/qvpictures/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("qvupdate");
  QApplication::setApplicationName("qvpictures");
  QApplication::setDesktopFileName("org.qvupdate.qvpictures");
  qvpictures::MainWindow window;
  window.show();
  return QApplication::exec();
}
