// qvpictures: the camera's pictures in a window.
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/cli_pages.h"
#include "tools/qvpictures/main_window.h"

namespace {

// Describes the command and its two options for the generated manual page or completion script;
// help and version are still handled by hand below.
qv::cli::CommandSpec CommandLineSpec() {
  qv::cli::CommandSpec spec;
  spec.name = "qvpictures";
  spec.description = "shows the pictures of an ORVIK QV410 or QV460 camera in a window";
  spec.options.push_back({{"-h", "--help"}, "", {}, "Print this help and end", false, false});
  spec.options.push_back({{"--version"}, "", {}, "Print the version and end", false, false});
  return spec;
}

void PrintHelp() {
  std::cout << "Usage: qvpictures [--help] [--version]\n\n"
               "Shows the pictures of an ORVIK QV410 or QV460 camera in a window: connect on a\n"
               "port, browse the card as thumbnails, open a picture full size, delete pictures.\n"
               "Every choice is made in the window.\n\n"
               "  -h, --help  Print this help and end\n"
               "  --version   Print the version and end\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Every branch in the loop returns, so only the first argument is ever looked at.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The generate option needs a following argument; when it is the last argument it falls
    // through to the unknown-option error.
    if (arg == qv::cli::kGenerateOption && i + 1 < argc) {
      if (qv::cli::WriteGenerated(CommandLineSpec(), argv[i + 1], std::cout)) return 0;
      std::cerr << "qvpictures: " << qv::cli::kGenerateOption << " takes man or bash\n";
      return 2;
    }
    // The comma expression prints first and then exits with 0.
    if (arg == "-h" || arg == "--help") return PrintHelp(), 0;
    if (arg == "--version")
      return std::cout << "qvpictures " << qv::cli::ProjectVersion() << "\n", 0;
    std::cerr << "qvpictures: " << arg << ": no such option (qvpictures --help lists them)\n";
    return 2;
  }
  // Without a display the window could not be shown; say so rather than let the toolkit abort.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::cerr << "qvpictures: there is no display (DISPLAY and WAYLAND_DISPLAY are unset)\n";
    return 2;
  }
  // The application object is only built once the arguments and the display have passed.
  QApplication app(argc, argv);
  // These names decide where QSettings, as used by the main window, keeps its values.
  QApplication::setOrganizationName("qvupdate");
  QApplication::setApplicationName("qvpictures");
  QApplication::setDesktopFileName("org.qvupdate.qvpictures");
  // The window is built with the default, empty cache root.
  qvpictures::MainWindow window;
  window.show();
  return QApplication::exec();
}
