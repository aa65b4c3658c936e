// Manual pages and bash completion made from a program's own options: everything --help lists
// is there, in man(7) markup that cannot be mistaken for a request, and bash completes
// subcommands, option values and files from the same table.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cli11_pages.h"

namespace {

namespace fs = std::filesystem;

// A program in the shape of ours: a required subcommand, options with a set of values, a
// validator's name, a default, a repeatable positional, a nested optional subcommand, options
// of the program that may follow the command, and one hidden option.
struct Sample {
  CLI::App app{"demo: does things to a camera"};
  std::string port = "auto", model, keys, dir, name;
  std::vector<std::string> pairs;
  double seconds = 0;
  bool json = false;
  std::ostringstream out;

  Sample() {
    app.fallthrough();
    app.require_subcommand(1);
    app.add_option("--port", port, "COM1..COM9 or auto")->capture_default_str()->type_name("PORT");
    app.add_flag("--json", json, "Print JSON");
    CLI::App* make = app.add_subcommand("make", "Make a camera");
    make->add_option("DIR", dir, "Folder of the camera")->required();
    make->add_option("--model", model, "Camera model")->check(CLI::IsMember({"qv410", "qv460"}));
    make->add_option("--keys", keys, "Key script");
    make->add_option("--wait", seconds, "How long")->check(CLI::Validator(
        [](std::string&) { return std::string(); }, "SECONDS"));
    CLI::App* name = app.add_subcommand("name", "Show the name");
    name->require_subcommand(0, 1);
    CLI::App* set = name->add_subcommand("set", "Set the name");
    set->add_option("TEXT", this->name, ".dot and -dash")->required();
    CLI::App* pack = app.add_subcommand("pack", "Pack files");
    pack->add_option("FILE", pairs, "Files")->required();
    app.add_flag("--secret", json, "")->group("");
    qv::cli::AddStandardOptions(app, "demo", out);
  }

  std::string Generate(const std::string& what) {
    out.str("");
    const char* argv[] = {"demo", "--generate", what.c_str()};
    try {
      app.parse(3, argv);
    } catch (const CLI::Success&) {
      return out.str();
    }
    return "(no output)";
  }
};

TEST(CliPages, OptionsBecomeSpecs) {
  Sample s;
  const qv::cli::CommandSpec spec = qv::cli::FromCli11(s.app, "demo");
  EXPECT_EQ(spec.description, "does things to a camera");
  EXPECT_TRUE(spec.commandRequired);
  std::vector<std::string> names;
  for (const auto& o : spec.options) names.push_back(o.names.back());
  EXPECT_EQ(names, (std::vector<std::string>{"--help", "--port", "--json", "--version"}));  // no --secret
  EXPECT_EQ(spec.options[1].value, "PORT");
  EXPECT_NE(spec.options[1].description.find("(default auto)"), std::string::npos);

  const qv::cli::CommandSpec& make = spec.commands[0];
  EXPECT_TRUE(make.inheritsOptions);
  ASSERT_EQ(make.positionals.size(), 1u);
  EXPECT_EQ(make.positionals[0].value, "DIR");
  EXPECT_EQ(make.options[1].value, "qv410|qv460");
  EXPECT_EQ(make.options[1].choices, (std::vector<std::string>{"qv410", "qv460"}));
  EXPECT_EQ(make.options[3].value, "SECONDS");
  EXPECT_TRUE(spec.commands[2].positionals[0].repeatable);
  EXPECT_FALSE(spec.commands[1].commandRequired);
}

TEST(CliPages, ManualPageListsEveryCommandAndOption) {
  Sample s;
  const std::string page = s.Generate("man");
  // The synopsis: each command that can run, the optional "name" alone and with "set".
  for (const char* line : {"\\fBdemo\\fR [\\fIOPTIONS\\fR] \\fBmake\\fR [\\fIOPTIONS\\fR] \\fIDIR\\fR\n",
                           "\\fBdemo\\fR [\\fIOPTIONS\\fR] \\fBname\\fR\n",
                           "\\fBdemo\\fR [\\fIOPTIONS\\fR] \\fBname set\\fR \\fITEXT\\fR\n",
                           "\\fBpack\\fR \\fIFILE\\fR ...\n"})
    EXPECT_NE(page.find(line), std::string::npos) << line << "\n" << page;
  for (const char* text : {"\\fB\\-\\-port\\fR \\fIPORT\\fR", "\\fB\\-\\-model\\fR \\fIqv410|qv460\\fR",
                           "\\fB\\-\\-wait\\fR \\fISECONDS\\fR", ".SS \"demo name set\"", qv::cli::kDescriptionMarker})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  // A description beginning with a dot is text, not a request; every hyphen is a minus.
  EXPECT_NE(page.find("\n\\&.dot and \\-dash\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("secret"), std::string::npos);
}

// What bash offers for the last of the words, with the generated script and nothing else.
std::string Complete(const std::string& script, const std::string& words) {
  const fs::path file = fs::temp_directory_path() / ("qv-completion-" + std::to_string(::getpid()));
  std::ofstream(file) << script;
  const std::string command = "cd '" + fs::path(QV_SOURCE_DIR).string() + "' && bash -c 'source \"" +
                              file.string() + "\"; COMP_WORDS=(" + words +
                              "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qv_demo; "
                              "[ ${#COMPREPLY[@]} -eq 0 ] || printf \"%s \" \"${COMPREPLY[@]}\"'";
  std::string result;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.append(buffer, n);
    ::pclose(pipe);
  }
  fs::remove(file);
  return result;
}

TEST(CliPages, BashCompletesCommandsValuesAndFiles) {
  Sample s;
  const std::string script = s.Generate("bash");
  struct {
    const char* words;
    const char* offered;
  } cases[] = {
      {"demo \"\"", "make name pack "},
      {"demo --port auto n", "name "},
      {"demo --port CO", "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 "},
      {"demo make cam --model \"\"", "qv410 qv460 "},
      {"demo make --j", "--json "},  // the program's options follow the command
      {"demo name \"\"", "set "},
      {"demo make --wait \"\"", ""},
      {"demo make --keys examples/upd", "examples/update.keys "},
      {"demo make exa", "examples "},  // DIR: folders
      {"demo pack README.md READ", "README.md "},
  };
  for (const auto& c : cases) EXPECT_EQ(Complete(script, c.words), c.offered) << c.words;
}

}  // namespace

namespace {

// What the sample program says about a command line, the way every program of ours reports it.
struct Said {
  int code;
  std::string err;
};
Said ParseSample(std::vector<std::string> args) {
  Sample s;
  args.insert(args.begin(), "/usr/local/bin/demo");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  try {
    s.app.parse(int(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return {qv::cli::ReportParseError(s.app, e, "demo", out, err), err.str() + out.str()};
  }
  return {0, ""};
}

TEST(CliPages, ParseErrorsNameTheProgramAndSuggestTheNameMeant) {
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"mkae", "d"},
       "demo: unknown command mkae; did you mean make?\n"
       "Run 'demo --help' for more information.\n"},
      {{"help"}, "demo: there is no command help: 'demo --help' lists the commands"},
      {{"foo"}, "demo: unknown command foo\n"},
      {{"make", "d", "--modle", "qv410"},
       "demo: unknown option --modle; did you mean --model?\n"
       "Run 'demo make --help'"},
      {{"--jsn", "pack", "f"}, "demo: unknown option --jsn; did you mean --json?"},
      // An option of the program after the command is suggested too; a hidden one never is.
      {{"make", "d", "--prot=COM3"}, "demo: unknown option --prot; did you mean --port?"},
      {{"--secrt", "pack", "f"}, "demo: unknown option --secrt\n"},
      {{"name", "sett", "x"}, "demo: unknown command sett; did you mean set?"},
      {{}, "demo: A subcommand is required\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const Said said = ParseSample(c.args);
    EXPECT_NE(said.code, 0);
    EXPECT_EQ(said.err.find(c.said), 0u) << said.err;
  }
  // The usage line names the program, not the path it was started by.
  const Said help = ParseSample({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.err.find("Usage: demo "), std::string::npos) << help.err;
  EXPECT_EQ(help.err.find("/usr/local/bin"), std::string::npos) << help.err;
}

TEST(CliPages, OnlyASlipIsSuggested) {
  const std::vector<std::string> names = {"list", "info", "get", "pull", "settings", "--json"};
  const struct {
    const char* word;
    const char* meant;
  } cases[] = {{"lsit", "list"},
               {"lst", "list"},
               {"inf", "info"},
               {"setings", "settings"},
               {"settigns", "settings"},
               {"--jsno", "--json"},
               {"foo", ""},
               {"pul", "pull"},
               {"put", ""},
               {"xyz", ""},
               {"", ""},
               {"setup", ""}};
  for (const auto& c : cases) EXPECT_EQ(qv::cli::ClosestName(c.word, names), c.meant) << c.word;
}

}  // namespace

namespace {

// fish and zsh complete from the same table as bash: fish's own complete lines, no local file
// unless the value is a file, the set of words of an option; zsh runs the bash completion.
TEST(CliPages, FishAndZshCompleteFromTheSameTable) {
  Sample s;
  const std::string fish = s.Generate("fish");
  for (const char* line : {
           "complete -c 'demo' -f\n",
           "complete -c 'demo' -n '__fish_use_subcommand' -a 'make' -d 'Make a camera'\n",
           "complete -c 'demo' -n '__fish_seen_subcommand_from make' -l 'model' -x -a 'qv410 "
           "qv460'",
           "complete -c 'demo' -n '__fish_seen_subcommand_from make' -l 'keys' -r -F",
           "complete -c 'demo' -n '__fish_seen_subcommand_from make' -r -a "
           "'(__fish_complete_directories)'\n",
           "complete -c 'demo' -n '__fish_seen_subcommand_from name; and not "
           "__fish_seen_subcommand_from set' -a 'set' -d 'Set the name'\n",
           "complete -c 'demo' -n '__fish_seen_subcommand_from pack' -r -F\n",
       })
    EXPECT_NE(fish.find(line), std::string::npos) << line << "\n" << fish;
  EXPECT_EQ(fish.find("secret"), std::string::npos) << "a hidden option is not offered";

  const std::string zsh = s.Generate("zsh");
  EXPECT_EQ(zsh.rfind("#compdef demo\n", 0), 0u) << zsh;
  EXPECT_NE(zsh.find("bashcompinit\n"), std::string::npos);
  EXPECT_NE(zsh.find(s.Generate("bash")), std::string::npos) << "the bash completion, whole";
}

}  // namespace
