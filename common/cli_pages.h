// A program's command line as data, and what is made from it: the body of its manual page and
// its bash completion. Each program describes its options once (its option parser or its own
// table); the build asks the program for these texts, so the manual and the completion list
// exactly what --help lists.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qv::cli {

struct OptionSpec {
  std::vector<std::string> names;  // "-h", "--help"; empty for a positional argument
  std::string value;               // what it takes ("FILE", "INT", "qv410|qv460"); empty for a flag
  std::vector<std::string> choices;  // the values it takes, when they are a fixed set
  std::string description;
  bool required = false;
  bool repeatable = false;
};

struct CommandSpec {
  std::string name;  // the program's name, or the subcommand's
  std::string description;
  std::vector<OptionSpec> options;      // named options, in the order of --help
  std::vector<OptionSpec> positionals;  // in order
  std::vector<CommandSpec> commands;    // subcommands
  bool commandRequired = false;         // one of the subcommands must be given
  bool inheritsOptions = false;         // the parent's options may follow this subcommand
};

// The project's version, as every program's --version shows it.
const char* ProjectVersion();

// How a value is completed: a fixed set of words, a folder, a file, or not at all. An argument
// whose help begins "Camera path" names a file on a camera: no local file is offered for it.
enum class ValueKind { kWords, kFolder, kFile, kNone };
ValueKind KindOfValue(const OptionSpec& option);

// The page's synopsis, then the marker line kDescriptionMarker (where the build puts the
// hand-written description), then the options and the commands, in man(7) markup.
constexpr const char* kDescriptionMarker = ".\\\" @DESCRIPTION@";
void WriteManBody(const CommandSpec& program, std::ostream& out);

// A bash completion script for the program: subcommands, options, the values of options with a
// fixed set, folders and files.
void WriteBashCompletion(const CommandSpec& program, std::ostream& out);

// The same for fish (its own complete commands) and zsh (the bash completion through zsh's
// bashcompinit).
void WriteFishCompletion(const CommandSpec& program, std::ostream& out);
void WriteZshCompletion(const CommandSpec& program, std::ostream& out);

// The hidden option through which the build asks a program for these texts:
// "--generate man", "bash", "zsh" or "fish". True when the text was written.
constexpr const char* kGenerateOption = "--generate";
bool WriteGenerated(const CommandSpec& program, const std::string& what, std::ostream& out);

// The name of names closest to word by edit distance (insertions, deletions, substitutions and
// swaps of two neighbours each count one), when it is close enough to be a slip: at most one
// edit for a word of up to four characters, two for a longer one. Empty when none is.
std::string ClosestName(const std::string& word, const std::vector<std::string>& names);
// "; did you mean NAME?" for ClosestName, or empty.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

// Text for man(7): backslashes and hyphens escaped, a leading dot or quote made harmless.
std::string RoffEscape(const std::string& text);

}  // namespace qv::cli
