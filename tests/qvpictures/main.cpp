// One application for all of the pictures window's tests, drawn offscreen; its settings and its
// cache folder are the test mode's, away from the user's.
#include <cstdlib>

#include <gtest/gtest.h>
#include <QApplication>
#include <QStandardPaths>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QStandardPaths::setTestModeEnabled(true);
  QApplication::setOrganizationName("qvupdate-tests");
  QApplication::setApplicationName("qvpictures-tests");
  return RUN_ALL_TESTS();
}
