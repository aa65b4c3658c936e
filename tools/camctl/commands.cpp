// camctl's table of commands and the program that runs them: the command line, --help, the
// manual page and the bash completion are all built from the table, and Run runs the one command
// given after opening the camera as far as that command needs.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "common/cli11_pages.h"
#include "common/link_trace.h"
#include "tools/camctl/command.h"

namespace camctl {

namespace {

// Each builder sets exactly one of text, texts or flag. AddParam tests flag first, then text, and
// otherwise takes the Param as a list.
Param Text(const char* name, const char* help, std::string Args::*field, bool required = false,
           const char* typeName = nullptr) {
  return {name, help, field, nullptr, nullptr, required, typeName};
}
Param Texts(const char* name, const char* help, std::vector<std::string> Args::*field,
            bool required = false) {
  return {name, help, nullptr, field, nullptr, required, nullptr};
}
// A flag is never required, and it carries no type name for the help.
Param Flag(const char* name, const char* help, bool Args::*field) {
  return {name, help, nullptr, nullptr, field, false, nullptr};
}

}  // namespace

// A group's rows must follow their parent row. AddCommands looks for a parent only among the rows
// already added, and Run takes the last parsed row as the command given. Parents are matched only
// against rows without a parent of their own, so the three "set" rows hang under clock, settings
// and name separately. Built once on first call and shared by the parser, help and completion.
const std::vector<Command>& Commands() {
  // clang-format off
  static const std::vector<Command> commands = {
      {"ports", nullptr, "The serial ports of this computer and the COM number each answers as", {},
       Needs::kNothing, CmdPorts},
      {"list", nullptr, "Every file on the camera: name, size, folder and kind, from one listing",
       {Flag("-l,--long",
             "Every object with its date and flags, from one property read a file (slower)",
             &Args::longList)},
       Needs::kCardByName, CmdList},
      {"info", nullptr, "A picture's description",
       {Text("FILE", "Camera path, e.g. /DCIM/100QV410/CIMG0001.JPG", &Args::file, true)},
       Needs::kCardByName, CmdInfo},
      {"thumb", nullptr, "A picture's thumbnail as PNG",
       {Text("FILE", "Camera path of the picture", &Args::file, true),
        Text("OUT", "PNG file to write", &Args::out, true)},
       Needs::kCardByName, CmdThumb},
      {"get", nullptr, "Download a file",
       {Text("FILE", "Camera path of the file", &Args::file, true),
        Text("OUT", "File to write", &Args::out, true)},
       Needs::kCardByName, CmdGet},
      {"sound", nullptr, "A picture's sound clip as WAV",
       {Text("FILE", "Camera path of the picture", &Args::file, true),
        Text("OUT", "WAV file to write", &Args::out, true)},
       Needs::kCardByName, CmdSound},
      {"pull", nullptr, "Fetch every picture and clip that DIR does not hold yet",
       {Text("DIR", "Where the pictures go (default: the current folder)", &Args::dir),
        Flag("--flat", "Every file in DIR itself instead of the camera's folders", &Args::flat),
        Flag("--delete",
             "Remove each picture (with its clip) from the camera once its bytes are on disk, "
             "written by this run or read back equal; nothing is removed when any file failed",
             &Args::remove),
        Text("--since", "Only pictures taken at or after YYYY-MM-DD[THH:MM:SS]", &Args::since,
             false, "DATE"),
        Text("--folder",
             "Only the pictures of this camera folder, e.g. 100QV410 or /DCIM/100QV410/",
             &Args::folder, false, "NAME"),
        Flag("--dry-run", "Tell what would be fetched, and how many bytes; fetch nothing",
             &Args::dryRun)},
       Needs::kCardByName, CmdPull, CheckPull},
      {"rm", nullptr, "Remove pictures (with their clips) from the camera",
       {Texts("FILE", "Camera paths; a folder (/DCIM/100QV410/) with --recursive", &Args::files),
        Flag("-r,--recursive", "A folder's files", &Args::recursive),
        Flag("--all", "Every file of the camera's picture folders", &Args::all),
        Flag("-y,--yes", "Ask nothing before removing a folder's files or all of them", &Args::yes),
        Flag("--dry-run", "Tell what would be removed; remove nothing", &Args::dryRun)},
       Needs::kCardByName, CmdRm},
      {"mkdir", nullptr, "Create a folder",
       {Text("NAME", "At most 8 letters or digits", &Args::name, true)}, Needs::kCard, CmdMkdir},
      {"rename", nullptr, "Rename a folder",
       {Text("OLD", "The folder's name", &Args::name, true),
        Text("NEW", "Its new name", &Args::other, true)},
       Needs::kCard, CmdRename},
      {"move", nullptr, "Move a file into a folder",
       {Text("FILE", "Camera path of the file", &Args::file, true),
        Text("FOLDER", "The folder", &Args::other, true)},
       Needs::kCard, CmdMove},
      {"shoot", nullptr, "Take a picture and download it",
       {Text("OUT", "File to write (default: the picture's name)", &Args::out)}, Needs::kCard,
       CmdShoot},
      {"clock", nullptr, "Show the camera's clock", {}, Needs::kCamera, CmdClock},
      {"set", "clock", "Set the camera's clock",
       {Text("TIME", "YYYY-MM-DDTHH:MM:SS or now (default)", &Args::time)}, Needs::kCamera,
       CmdClockSet, CheckClockSet},
      {"settings", nullptr, "The camera's settings", {}, Needs::kCamera, nullptr},
      {"show", "settings", "Every setting with its record code", {}, Needs::kCamera,
       CmdSettingsShow},
      {"set", "settings", "Change settings",
       {Texts("KEY=VALUE", "Record codes, e.g. flty=0 zpos=12", &Args::assignments, true)},
       Needs::kCamera, CmdSettingsSet},
      {"reset", "settings", "Back to the factory values", {}, Needs::kCamera, CmdSettingsReset},
      {"name", nullptr, "Show the camera name", {}, Needs::kCamera, CmdName},
      {"set", "name", "Set the camera name",
       {Text("TEXT", "At most 31 characters", &Args::name, true)}, Needs::kCamera, CmdNameSet},
      {"update", nullptr, "Write an update's four files to the camera's card, asking nothing",
       {Text("PACKAGE-IMAGE", "The firmware image QV410vvv.BIN or QV460vvv.BIN; its three "
             "companions beside it", &Args::file, true),
        Texts("--port", "A camera to update; give it once for each camera", &Args::ports),
        Flag("--all", "Every camera found: the virtual cameras and the search's lines",
             &Args::all),
        Flag("--same-version", "Write a version the camera already has", &Args::sameVersion)},
       Needs::kOwnCameras, CmdUpdate},
  };
  // clang-format on
  return commands;
}

namespace {

// Binds the Param's Args field through its member pointer, so parsing writes the values straight
// into the caller's Args. The Args object must outlive the parse.
void AddParam(CLI::App& command, const Param& p, Args& args) {
  if (p.flag) {
    command.add_flag(p.name, args.*p.flag, p.help);
    return;
  }
  CLI::Option* option = p.text ? command.add_option(p.name, args.*p.text, p.help)
                               : command.add_option(p.name, args.*p.texts, p.help);
  // CLI11 then refuses a command line without this value as a parse error.
  if (p.required) option->required();
  // Only options carry a typeName in the table; arguments are shown by their own names.
  if (p.typeName) option->type_name(p.typeName);
}

// The subcommands of the table on app, one for each row, in the table's order.
std::vector<CLI::App*> AddCommands(CLI::App& app, Args& args) {
  std::vector<CLI::App*> apps;
  const std::vector<Command>& commands = Commands();
  for (const Command& c : commands) {
    CLI::App* parent = &app;
    // The search covers only the earlier rows. A parent not found there leaves the subcommand on
    // the top-level app.
    for (size_t i = 0; c.parent && i < apps.size(); ++i)
      if (!commands[i].parent && std::string(commands[i].name) == c.parent) parent = apps[i];
    CLI::App* command = parent->add_subcommand(c.name, c.help);
    for (const Param& p : c.params) AddParam(*command, p, args);
    apps.push_back(command);
  }
  // A command with subcommands takes at most one of them; one without a handler needs one.
  for (size_t i = 0; i < commands.size(); ++i) {
    // A row groups others when some other row names it as parent; only rows without a parent can
    // group.
    const bool grouping = std::any_of(commands.begin(), commands.end(), [&](const Command& c) {
      return c.parent && !commands[i].parent && std::string(c.parent) == commands[i].name;
    });
    // clock has a handler and a subcommand, so "clock" alone shows the clock and "clock set" sets
    // it. settings has no handler, so one of show, set or reset must follow it.
    if (grouping && commands[i].run)
      apps[i]->require_subcommand(0, 1);
    else if (grouping)
      apps[i]->require_subcommand(1);
  }
  // apps[i] belongs to Commands()[i]; Run relies on this matching index when it picks the command
  // given.
  return apps;
}

// Opens the camera as far as the command needs: 0, or the exit code after the message.
int OpenFor(const Command& command, Session& session) {
  // kCamera asks for neither the card nor the status read. kCard reads the status and fails
  // without a card. kCardByName needs the card but leaves its absence to the command's first
  // request, via Session::CardMissing.
  switch (command.needs) {
    case Needs::kNothing:
    case Needs::kOwnCameras: return kExitOk;
    case Needs::kCamera: return session.Open(false, false);
    case Needs::kCard: return session.Open(true);
    case Needs::kCardByName: return session.Open(true, false);
  }
  // Reached only when needs holds a value outside the enumeration; such a row then runs with
  // nothing opened.
  return kExitOk;
}

}  // namespace

int Run(int argc, char** argv, std::ostream& out, std::ostream& err, const Environment& env) {
  Args args;
  CLI::App app{
      "camctl: pictures, sounds, folders, capture, clock and settings of a QV410 or QV460 camera"};
  // Options the subcommand does not know pass up to the top-level app, so --port, --json, -v and
  // -q may also come after the command.
  app.fallthrough();
  // Exactly one top-level command must be given. The subcommand rules set by AddCommands apply
  // beneath it.
  app.require_subcommand(1);
  app.add_option("--port", args.port,
                 "COM1..COM9, a device path (/dev/ttyUSB0, /dev/serial/by-id/...), serial "
                 "(serial search), usb, auto (device search)")
      ->capture_default_str()
      ->type_name("PORT");
  app.add_flag("--json", args.json, "One line of JSON on the standard output");
  CLI::Option* verbose = app.add_flag(
      "-v,--verbose", args.verbose,
      "The link's exchanges on the error stream: method, bytes, milliseconds, retries");
  app.add_flag("-q,--quiet", args.quiet,
               "Only errors and what the command shows: no progress, notes or confirmations")
      ->excludes(verbose);
  const std::vector<CLI::App*> apps = AddCommands(app, args);
  app.footer(
      "Exit codes: 0 done, 1 the camera refused or failed, 2 usage, 3 no camera answered or the "
      "link failed, 4 the port is in use by another program, 5 no such port, 6 not a serial "
      "port, 7 no permission to open the port, 8 update: the package was refused.");
  // settings set completes its keys, each with its '='.
  qv::cli::AddStandardOptions(app, "camctl", out, [](qv::cli::CommandSpec& spec) {
    // Edits the completion description: the positional of "settings set" offers the setting keys,
    // each ending in '=' (for example "flty="), in place of any choices it had. Every other
    // command's positionals are left as they are.
    for (qv::cli::CommandSpec& group : spec.commands)
      for (qv::cli::CommandSpec& command : group.commands)
        for (qv::cli::OptionSpec& p : command.positionals)
          if (group.name == "settings" && command.name == "set") {
            p.choices.clear();
            for (const SettingKey& key : SettingKeys())
              p.choices.push_back(std::string(key.key) + "=");
          }
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request such as --help makes ReportParseError return 0 and exits 0. Every other parse
    // error exits with the usage code.
    return qv::cli::ReportParseError(app, e, "camctl", out, err) == 0 ? kExitOk : kExitUsage;
  }

  // The command given is the last row parsed: a subcommand follows the command it belongs to.
  const Command* chosen = nullptr;
  // Walks back from the last row and stops at the first one parsed. For "clock set" both clock and
  // its set row are parsed, and the later row, set, wins.
  for (size_t i = apps.size(); i-- > 0 && !chosen;)
    if (*apps[i]) chosen = &Commands()[i];
  // This exits with the usage code without printing a message.
  if (chosen == nullptr || chosen->run == nullptr) return kExitUsage;
  // -v: the link's trace goes to the error stream for this run, and back where it went after.
  struct TraceToErr {
    bool on;
    ~TraceToErr() {
      if (on) qv::camlink::ClearTraceSink();
    }
  } trace{args.verbose};
  if (args.verbose)
    qv::camlink::SetTraceSink([&err](const std::string& line) {
      err << line << "\n" << std::flush;
    });
  // Session keeps references to args, env and both streams, so it must not outlive this call.
  Session session(args, env, out, err);
  // The check runs before any port is opened, so a bad TIME or --since value fails without
  // touching the camera. It may also fill the parsed fields of Args, such as clock and sinceClock.
  if (chosen->check)
    if (int rc = chosen->check(args, session)) return rc;
  if (int rc = OpenFor(*chosen, session)) return rc;
  // The handler gets a session opened as far as its needs ask. For kNothing and kOwnCameras the
  // session is not opened at all.
  return chosen->run(session);
}

int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Environment env;
  // The progress bar needs a terminal on standard error. The question also needs one on standard
  // input; otherwise answers stays null and rm asks nothing.
  env.progress = ::isatty(STDERR_FILENO) == 1;
  if (env.progress && ::isatty(STDIN_FILENO) == 1) env.answers = &std::cin;
  return Run(argc, argv, out, err, env);
}

}  // namespace camctl
