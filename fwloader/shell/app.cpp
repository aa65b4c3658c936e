/*
 * Runs the program from arguments to exit status. The command line is parsed first, and help,
 * generated text and version are answered without starting Qt. Then the display is checked
 * (falling back to offscreen, which needs answers), the optional script is opened, and Qt is set
 * up. The main frame runs until its window closes, after which the script's recording is finished
 * and the update's outcome becomes the exit status. kWindowOptions drives the help text, and
 * CommandLineSpec turns the same table into data for generated manual and completion text.
 */
#include "fwloader/shell/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <QApplication>

#include "fwloader/shell/dialog_units.h"
#include "fwloader/shell/main_frame.h"
#include "fwloader/shell/scripted_run.h"
#include "fwloader/shell/window_events.h"

#ifndef QV_PROJECT_VERSION
#define QV_PROJECT_VERSION "unknown"
#endif

namespace fwl {
namespace {

bool HasEnv(const char* name) {
  // An empty value counts as unset, so DISPLAY="" is treated as no display.
  const char* value = std::getenv(name);
  return value && *value;
}

// The handler in place before FilterQtMessages was installed; the filter forwards to it, or prints
// to stderr when there was none.
QtMessageHandler g_pQtMessages = nullptr;

// The offscreen platform says for every fixed-size window that it cannot pass size hints on;
// that is no news to the user.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // A message mentioning propagateSizeHints is dropped whatever its type.
  if (message.contains(QStringLiteral("propagateSizeHints"))) return;
  if (g_pQtMessages)
    g_pQtMessages(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

void PrintUsage(std::ostream& out) {
  out << "Usage: fwloader [OPTIONS]\n"
         "\n"
         "Updates the firmware of an ORVIK QV410 or QV460 camera: choose the port, then the\n"
         "firmware image; the four update files are written to the camera's memory card.\n"
         "\n"
         "Options (of the window layer; the update itself takes none):\n";
  for (const WindowOption& option : kWindowOptions) {
    std::string term = option.names;
    if (*option.value) term += std::string(" ") + option.value;
    // Pads the term to 20 columns, and at least one space past a longer term: "--answers FILE" (14
    // characters) becomes 20, while a 20-character term becomes 21.
    term.resize(std::max<size_t>(term.size() + 1, 20), ' ');
    out << "  " << term << option.help << "\n";
  }
  out << "\n"
         "Without a display the windows run offscreen and --answers is required.\n"
         "Exit status: 0 the update ran to its end (its outcome is what the dialogs said),\n"
         "2 a bad option or answers file, or the transcript or a snapshot could not be written,\n"
         "3 an answer was missing or did not fit a dialog, or a window no answer can take\n"
         "appeared or had to be closed.\n";
}

qv::cli::CommandSpec CommandLineSpec() {
  qv::cli::CommandSpec spec;
  spec.name = "fwloader";
  spec.description = "updates the firmware of an ORVIK QV410 or QV460 camera";
  for (const WindowOption& option : kWindowOptions) {
    qv::cli::OptionSpec o;
    const std::string names = option.names;
    // Splits at ", ": for "-h, --help" the first pass takes "-h" and moves to 4; the second finds
    // no comma, takes "--help" to the end and stops.
    for (size_t at = 0; at < names.size();) {
      const size_t comma = names.find(", ", at);
      o.names.push_back(names.substr(at, comma - at));
      at = comma == std::string::npos ? names.size() : comma + 2;
    }
    o.value = option.value;
    o.description = option.help;
    spec.options.push_back(o);
  }
  return spec;
}

// Scans every argument before anything acts on them, so a bad argument anywhere fails the whole
// line even after --help. A repeated valued option keeps its last value.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      line->help = true;
      continue;
    }
    if (arg == "--version") {
      line->version = true;
      continue;
    }
    // Without a following argument, the generate option is treated like any other unmatched
    // argument below.
    if (arg == qv::cli::kGenerateOption && i + 1 < args.size()) {
      line->generate = args[++i];
      continue;
    }
    // Each valued option accepts "--answers FILE" and "--answers=FILE". An empty value is an error
    // in both forms, and "--answersx" matches neither and falls through.
    struct Valued {
      const char* name;
      std::string* target;
    } valued[] = {{"--answers", &line->options.answersFile},
                  {"--transcript", &line->options.transcriptFile},
                  {"--snapshots", &line->options.snapshotDir}};
    bool matched = false;
    for (const Valued& option : valued) {
      const std::string name = option.name;
      std::string value;
      if (arg == name) {
        if (i + 1 >= args.size()) {
          *error = name + " needs a value";
          return false;
        }
        value = args[++i];
      } else if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
      } else {
        continue;
      }
      if (value.empty()) {
        *error = name + " needs a value";
        return false;
      }
      *option.target = value;
      matched = true;
      break;
    }
    if (matched) continue;
    // Only the part before any '=' is reported, so "--answer=x" gives "unknown option '--answer'"
    // plus DidYouMean's suggestion from every name in CommandLineSpec. Any argument not starting
    // with '-' is refused.
    if (arg.rfind("-", 0) == 0) {
      std::vector<std::string> names;
      for (const qv::cli::OptionSpec& o : CommandLineSpec().options)
        names.insert(names.end(), o.names.begin(), o.names.end());
      const std::string key = arg.substr(0, arg.find('='));
      *error = "unknown option '" + key + "'" + qv::cli::DidYouMean(key, names);
    } else {
      *error = "unexpected argument '" + arg + "' (fwloader takes no files)";
    }
    return false;
  }
  return true;
}

int CMirnApp::Run(int argc, char** argv) {
  // argv[0] is skipped when present; an argc of 0 gives no arguments.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(args, &line, &error)) {
    std::cerr << "fwloader: " << error << "\nTry 'fwloader --help' for more information.\n";
    return kExitUsage;
  }
  // Because parsing finished first, help wins over the generate option and version regardless of
  // their order on the line.
  if (line.help) {
    PrintUsage(std::cout);
    return kExitRunEnded;
  }
  if (!line.generate.empty()) {
    if (qv::cli::WriteGenerated(CommandLineSpec(), line.generate, std::cout)) return kExitRunEnded;
    std::cerr << "fwloader: " << qv::cli::kGenerateOption << " takes man, bash, zsh or fish\n";
    return kExitUsage;
  }
  if (line.version) {
    std::cout << "fwloader " << QV_PROJECT_VERSION << "\n";
    return kExitRunEnded;
  }

  // Without a display the windows are drawn offscreen; nobody could answer them there.
  if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY") && !HasEnv("QT_QPA_PLATFORM")) {
    if (line.options.answersFile.empty()) {
      std::cerr << "fwloader: there is no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                   "give the answers with --answers FILE\n";
      return kExitUsage;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  CRunScript script;
  const bool scripted = !line.options.answersFile.empty() || !line.options.transcriptFile.empty() ||
                        !line.options.snapshotDir.empty();
  // The script is opened before Qt starts, so a bad answers file ends with the usage status before
  // any window appears.
  if (scripted && !script.Open(line.options, &error)) {
    std::cerr << "fwloader: " << error << "\n";
    return kExitUsage;
  }

  // Installed before QApplication exists, so messages from its construction are filtered too.
  g_pQtMessages = qInstallMessageHandler(FilterQtMessages);
  // Qt sees only the program's name: the options above are the program's own.
  int qtArgc = 1;
  // QApplication keeps references to its argc and argv; both live in Run's scope beyond the
  // application.
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("fwloader"));
  QApplication::setApplicationVersion(QStringLiteral(QV_PROJECT_VERSION));
  QApplication::setFont(MakeTemplateFont("Arial", 9));

  // The link controls the camera layer creates by class identifier; the windows stay alive
  // while a call waits on the camera.
  RegisterResponsiveControls();

  {
    // With options, the run is scripted or recorded from beside the windows.
    std::optional<CScriptedRun> run;
    // The run is declared before the frame, so the frame, which holds a pointer to it, is
    // destroyed first, and both are gone before Finish is called below.
    if (scripted) run.emplace(&script);
    CMainFrame frame(run ? &*run : nullptr);
    frame.show();
    application.exec();
  }
  // The transcript, written line by line as the run went, is flushed to the disk now; a
  // recording that could not be written fails the run, unless an answer already did.
  const bool recorded = !scripted || script.Finish();
  // A failed answer takes precedence over a recording that could not be written, and both take
  // precedence over the update's outcome.
  if (script.Failed()) return kExitScriptError;
  if (!recorded) return kExitUsage;
  return ExitStatusOf(LastUpdateOutcome());
}

int ExitStatusOf(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::kWritten: return kExitRunEnded;
    case UpdateOutcome::kFailed: return kExitFailed;
    case UpdateOutcome::kNotFound: return kExitNotFound;
    case UpdateOutcome::kRefused: return kExitRefused;
    case UpdateOutcome::kCancelled:
    // Cancelling and never running share one status; the return after the switch covers values
    // outside the named outcomes.
    case UpdateOutcome::kNotRun: return kExitCancelled;
  }
  return kExitFailed;
}

}  // namespace fwl
