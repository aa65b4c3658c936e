// The command-line pages of a program whose options are a CLI11 App: --version, and the hidden
// "--generate man|bash" through which the build makes its manual page and bash completion from
// the very options that --help shows.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/cli_pages.h"

namespace qv::cli {

inline OptionSpec FromCli11(const CLI::Option& o) {
  OptionSpec spec;
  for (const std::string& s : o.get_snames()) spec.names.push_back("-" + s);
  for (const std::string& l : o.get_lnames()) spec.names.push_back("--" + l);
  spec.description = o.get_description();
  spec.required = o.get_required();
  spec.repeatable = o.get_items_expected_max() > 1;
  if (!o.nonpositional()) {
    spec.value = o.get_name();
  } else if (o.get_type_size() > 0) {
    // "TEXT", "INT:INT in [0 - 255]", "TEXT:{qv410,qv460}", "TEXT:SECONDS": a set of words or a
    // validator's own name says more than the type.
    const std::string full = o.get_type_name();
    const size_t colon = full.find(':');
    spec.value = full.substr(0, colon);
    if (colon != std::string::npos) {
      const std::string more = full.substr(colon + 1);
      if (more.size() > 2 && more.front() == '{' && more.back() == '}') {
        std::string word;
        for (char c : more.substr(1, more.size() - 2) + ",") {
          if (c == ',') {
            if (!word.empty()) spec.choices.push_back(word);
            word.clear();
          } else if (c != ' ') {
            word += c;
          }
        }
        spec.value.clear();
        for (const std::string& w : spec.choices) spec.value += (spec.value.empty() ? "" : "|") + w;
      } else if (more.find(' ') == std::string::npos) {
        spec.value = more;
      }
    }
    if (!o.get_default_str().empty())
      spec.description += " (default " + o.get_default_str() + ")";
  }
  return spec;
}

inline CommandSpec FromCli11(const CLI::App& app, const std::string& name) {
  CommandSpec spec;
  spec.name = name;
  spec.description = app.get_description();
  // "camctl: pictures, ..." names the program; the page's NAME line already does.
  if (spec.description.rfind(name + ": ", 0) == 0) spec.description.erase(0, name.size() + 2);
  spec.commandRequired = app.get_require_subcommand_min() > 0;
  spec.inheritsOptions = app.get_fallthrough();
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_group().empty()) continue;  // hidden
    (o->nonpositional() ? spec.options : spec.positionals).push_back(FromCli11(*o));
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    spec.commands.push_back(FromCli11(*sub, sub->get_name()));
  return spec;
}

// The command given, deepest first: the last subcommand parsed, then each command above it.
inline std::vector<const CLI::App*> ParsedChain(const CLI::App& app) {
  std::vector<const CLI::App*> chain = {&app};
  for (;;) {
    const std::vector<CLI::App*> parsed = chain.front()->get_subcommands();
    if (parsed.empty()) return chain;
    chain.insert(chain.begin(), parsed.back());
  }
}

// Tells a command-line error the program's way: "NAME: what is wrong" (an unknown command or
// option with the name it was probably meant to be), then where the help is. --help, --version
// and --generate print what they print. The program's exit code for CLI11's: 0 for those, else
// non-zero (the caller gives its usage status).
inline int ReportParseError(CLI::App& app, const CLI::ParseError& e, const std::string& name,
                            std::ostream& out, std::ostream& err) {
  if (e.get_exit_code() == 0) return app.exit(e, out, err);
  const std::vector<const CLI::App*> chain = ParsedChain(app);
  const CLI::App& deepest = *chain.front();
  std::string given = name;
  for (size_t i = chain.size() - 1; i-- > 0;) given += " " + chain[i]->get_name();
  std::vector<std::string> commands, options;
  for (const CLI::App* sub : deepest.get_subcommands([](const CLI::App*) { return true; }))
    commands.push_back(sub->get_name());
  // The options of the command given and of those above it whose options may follow it.
  for (const CLI::App* at : chain) {
    for (const CLI::Option* o : at->get_options()) {
      if (o->get_group().empty()) continue;
      for (const std::string& l : o->get_lnames()) options.push_back("--" + l);
      for (const std::string& s : o->get_snames()) options.push_back("-" + s);
    }
    if (!at->get_fallthrough()) break;
  }
  std::string message = e.what();
  const std::vector<std::string> extras = app.remaining(true);
  if (!extras.empty()) {
    const std::string& word = extras.front();
    if (word.size() > 1 && word[0] == '-') {
      const std::string key = word.substr(0, word.find('='));
      message = "unknown option " + key + DidYouMean(key, options);
    } else if (word == "help" && !commands.empty()) {
      message = "there is no command help: '" + given + " --help' lists the commands, '" + given +
                " COMMAND --help' describes one";
    } else if (!commands.empty()) {
      message = "unknown command " + word + DidYouMean(word, commands);
    } else {
      message = "unexpected argument " + word;
    }
  }
  err << name << ": " << message << "\nRun '" << given << " --help' for more information.\n";
  return e.get_exit_code();
}

// Names the program and adds --version ("NAME VERSION") and the hidden --generate. Call it once all
// options and subcommands are in place.
// adjust, when given, adds to the description what the options alone do not say (the words an
// argument takes) before a page or completion is written.
inline void AddStandardOptions(CLI::App& app, const std::string& name, std::ostream& out,
                               std::function<void(CommandSpec&)> adjust = {}) {
  // The usage line shows the program's name, not the path it was started by.
  app.name(name);
  app.set_version_flag("--version", name + " " + ProjectVersion(), "Show the version and exit");
  app.add_option_function<std::string>(
         kGenerateOption,
         [&app, name, &out, adjust](const std::string& what) {
           CommandSpec spec = FromCli11(app, name);
           if (adjust) adjust(spec);
           if (!WriteGenerated(spec, what, out))
             throw CLI::ValidationError(kGenerateOption, "man, bash, zsh or fish");
           throw CLI::Success();
         },
         "")
      ->group("");
}

}  // namespace qv::cli
