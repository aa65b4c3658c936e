#include "common/cli_pages.h"

#include <algorithm>

#include <cctype>
#include <functional>
#include <ostream>
#include <sstream>

namespace qv::cli {

namespace {

bool Has(const std::vector<std::string>& words, const std::string& word) {
  for (const std::string& w : words)
    if (w == word) return true;
  return false;
}

// The values a port option takes: the link types and the nine COM ports.
const std::vector<std::string>& PortWords() {
  static const std::vector<std::string> words = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                                 "COM7", "COM8", "COM9", "serial", "usb", "auto"};
  return words;
}

std::string Bold(const std::string& text) { return "\\fB" + RoffEscape(text) + "\\fR"; }
std::string Italic(const std::string& text) { return "\\fI" + RoffEscape(text) + "\\fR"; }

// "-h, --help" or "--port PORT", in man(7) fonts.
std::string OptionTerm(const OptionSpec& o) {
  std::string term;
  if (o.names.empty()) {
    term = Italic(o.value);
  } else {
    for (size_t i = 0; i < o.names.size(); ++i) term += (i ? ", " : "") + Bold(o.names[i]);
    if (!o.value.empty()) term += " " + Italic(o.value);
  }
  if (o.repeatable) term += " ...";
  return term;
}

// One option as it stands in a synopsis: [--port PORT], FILE, [OUT], KEY=VALUE ...
std::string SynopsisWord(const OptionSpec& o) {
  std::string word;
  if (o.names.empty())
    word = Italic(o.value);
  else
    word = Bold(o.names.back()) + (o.value.empty() ? "" : " " + Italic(o.value));
  if (o.repeatable) word += " ...";
  return o.required ? word : "[" + word + "]";
}

bool IsStandard(const OptionSpec& o) {
  return Has(o.names, "--help") || Has(o.names, "--version");
}

void WriteEntries(const std::vector<OptionSpec>& options, std::ostream& out) {
  for (const OptionSpec& o : options) {
    out << ".TP\n" << OptionTerm(o) << "\n" << RoffEscape(o.description);
    if (!o.choices.empty() && o.value.find('|') == std::string::npos) {
      out << " (";
      for (size_t i = 0; i < o.choices.size(); ++i) out << (i ? ", " : "") << RoffEscape(o.choices[i]);
      out << ")";
    }
    out << (o.required && !o.names.empty() ? " (required)" : "") << "\n";
  }
}

// Every command that can be run, with the chain of subcommand names that leads to it.
void ForEachCommand(const CommandSpec& command, std::vector<const CommandSpec*>& chain,
                    const std::function<void(const std::vector<const CommandSpec*>&)>& visit) {
  chain.push_back(&command);
  if (command.commands.empty() || !command.commandRequired) visit(chain);
  for (const CommandSpec& sub : command.commands) ForEachCommand(sub, chain, visit);
  chain.pop_back();
}

std::string Joined(const std::vector<const CommandSpec*>& chain, size_t from) {
  std::string text;
  for (size_t i = from; i < chain.size(); ++i) text += (i > from ? " " : "") + chain[i]->name;
  return text;
}

bool HasOwnOptions(const CommandSpec& c) {
  for (const OptionSpec& o : c.options)
    if (!IsStandard(o)) return true;
  return false;
}

// ---- bash --------------------------------------------------------------------------------------

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Identifier(const std::string& name) {
  std::string id;
  for (char c : name) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

// What completes a value of this kind: "words LIST", "folder", "file" or "none".
std::string Completer(const OptionSpec& o) {
  switch (KindOfValue(o)) {
    case ValueKind::kWords: {
      std::string words;
      for (const std::string& w : o.choices) words += (words.empty() ? "" : " ") + w;
      if (o.choices.empty() && o.value == "PORT")
        for (const std::string& w : PortWords()) words += (words.empty() ? "" : " ") + w;
      return "words " + words;
    }
    case ValueKind::kFolder: return "folder";
    case ValueKind::kFile: return "file";
    case ValueKind::kNone: break;
  }
  return "none";
}

struct Level {
  std::string path;  // subcommand names after the program, joined by spaces
  const CommandSpec* command;
  std::vector<const OptionSpec*> options;  // its own and the inherited ones
};

void CollectLevels(const CommandSpec& command, const std::string& path,
                   const std::vector<const OptionSpec*>& inherited, std::vector<Level>& levels) {
  Level level{path, &command, {}};
  if (command.inheritsOptions) level.options = inherited;
  for (const OptionSpec& o : command.options) level.options.push_back(&o);
  levels.push_back(level);
  for (const CommandSpec& sub : command.commands)
    CollectLevels(sub, path.empty() ? sub.name : path + " " + sub.name, level.options, levels);
}

// ---- the bash completion's parts ------------------------------------------------------------

// FN_commands LEVEL: the subcommands of each level.
void WriteCommandsFunction(const std::string& fn, const std::vector<Level>& levels,
                           std::ostream& out) {
  out << fn << "_commands()\n{\n    case \"$1\" in\n";
  for (const Level& l : levels) {
    if (l.command->commands.empty()) continue;
    std::string words;
    for (const CommandSpec& c : l.command->commands) words += (words.empty() ? "" : " ") + c.name;
    out << "        " << ShellQuote(l.path) << ") echo " << ShellQuote(words) << " ;;\n";
  }
  out << "    esac\n}\n\n";
}

// FN_options LEVEL: the options of each level.
void WriteOptionsFunction(const std::string& fn, const std::vector<Level>& levels,
                          std::ostream& out) {
  out << fn << "_options()\n{\n    case \"$1\" in\n";
  for (const Level& l : levels) {
    std::string words;
    for (const OptionSpec* o : l.options)
      for (const std::string& n : o->names) words += (words.empty() ? "" : " ") + n;
    out << "        " << ShellQuote(l.path) << ") echo " << ShellQuote(words) << " ;;\n";
  }
  out << "    esac\n}\n\n";
}

// FN_value LEVEL OPTION: how the value of an option is completed: "none" for a flag, "words
// ...", "folder", "file".
void WriteValueFunction(const std::string& fn, const std::vector<Level>& levels,
                        std::ostream& out) {
  out << fn << "_value()\n{\n    case \"$1|$2\" in\n";
  for (const Level& l : levels)
    for (const OptionSpec* o : l.options) {
      if (o->value.empty()) continue;
      for (const std::string& n : o->names)
        out << "        " << ShellQuote(l.path + "|" + n) << ") echo " << ShellQuote(Completer(*o))
            << " ;;\n";
    }
  out << "        *) echo flag ;;\n    esac\n}\n\n";
}

// FN_argument LEVEL N: how the Nth argument after the command is completed; the last one may
// repeat.
void WriteArgumentFunction(const std::string& fn, const std::vector<Level>& levels,
                           std::ostream& out) {
  out << fn << "_argument()\n{\n    case \"$1\" in\n";
  for (const Level& l : levels) {
    const auto& ps = l.command->positionals;
    if (ps.empty()) continue;
    out << "        " << ShellQuote(l.path) << ")\n            case $2 in\n";
    for (size_t i = 0; i < ps.size(); ++i) {
      const bool last = i + 1 == ps.size();
      out << "                " << (last && ps[i].repeatable ? "*" : std::to_string(i)) << ") echo "
          << ShellQuote(Completer(ps[i])) << " ;;\n";
    }
    out << "                *) echo none ;;\n            esac ;;\n";
  }
  out << "        *) echo none ;;\n    esac\n}\n\n";
}

// FN_complete_as HOW, then FN itself: the completion proper, which walks the words so far.
void WriteCompletion(const std::string& fn, const CommandSpec& program, std::ostream& out) {
  out << fn << "_complete_as()\n{\n"
         "    case \"$1\" in\n"
         "        words\\ *) COMPREPLY=($(compgen -W \"${1#words }\" -- \"$cur\")) ;;\n"
         "        folder) if declare -F _filedir >/dev/null; then _filedir -d; else\n"
         "                    COMPREPLY=($(compgen -d -- \"$cur\")); fi ;;\n"
         "        file) if declare -F _filedir >/dev/null; then _filedir; else\n"
         "                  COMPREPLY=($(compgen -f -- \"$cur\")); fi ;;\n"
         "    esac\n}\n\n";

  out << fn << "()\n{\n"
         "    local cur prev words cword split=false\n"
         "    if declare -F _init_completion >/dev/null; then\n"
         "        _init_completion -s || return\n"
         "    else\n"
         "        COMPREPLY=()\n"
         "        words=(\"${COMP_WORDS[@]}\")\n"
         "        cword=$COMP_CWORD\n"
         "        cur=${words[cword]}\n"
         "        prev=${words[cword - 1]}\n"
         "    fi\n"
         "    # The command so far: subcommand names, skipping options and their values.\n"
         "    local path='' n=0 i w how skip=false\n"
         "    for ((i = 1; i < cword; i++)); do\n"
         "        w=${words[i]}\n"
         "        if $skip; then skip=false; continue; fi\n"
         "        case $w in\n"
         "            -*=*) ;;\n"
         "            -*) [[ $(" << fn << "_value \"$path\" \"$w\") != flag ]] && skip=true ;;\n"
         "            *)\n"
         "                if [[ $n -eq 0 && \" $(" << fn << "_commands \"$path\") \" == *\" $w \"* ]]; then\n"
         "                    path=${path:+$path }$w\n"
         "                else\n"
         "                    n=$((n + 1))\n"
         "                fi ;;\n"
         "        esac\n"
         "    done\n"
         "    # The value of the option before the cursor.\n"
         "    if $split || [[ $prev == -* ]]; then\n"
         "        how=$(" << fn << "_value \"$path\" \"$prev\")\n"
         "        if [[ $how != flag ]]; then\n"
         "            " << fn << "_complete_as \"$how\"\n"
         "            return\n"
         "        fi\n"
         "    fi\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$(" << fn << "_options \"$path\")\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    if [[ $n -eq 0 ]]; then\n"
         "        local commands=$(" << fn << "_commands \"$path\")\n"
         "        if [[ -n $commands ]]; then\n"
         "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
         "            [[ ${#COMPREPLY[@]} -gt 0 ]] && return\n"
         "        fi\n"
         "    fi\n"
         "    " << fn << "_complete_as \"$(" << fn << "_argument \"$path\" \"$n\")\"\n"
         "} &&\n"
         "    complete -F " << fn << " " << program.name << "\n";
}

}  // namespace

#ifndef QV_PROJECT_VERSION
#define QV_PROJECT_VERSION "unknown"
#endif
const char* ProjectVersion() { return QV_PROJECT_VERSION; }

std::string RoffEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

ValueKind KindOfValue(const OptionSpec& o) {
  if (!o.choices.empty() || o.value == "PORT") return ValueKind::kWords;
  if (o.value.empty()) return ValueKind::kNone;
  // An argument that names a file on the camera is never completed with local files.
  if (o.names.empty() && o.description.rfind("Camera path", 0) == 0) return ValueKind::kNone;
  static const char* const folders[] = {"DIR", "OUTDIR", "PKGDIR", "OUTDIR"};
  for (const char* f : folders)
    if (o.value == f) return ValueKind::kFolder;
  static const char* const files[] = {"FILE", "OUT", "PATH"};
  for (const char* f : files)
    if (o.value == f) return ValueKind::kFile;
  // A named option whose value is free text names a file or folder here.
  if (!o.names.empty() && o.value == "TEXT") return ValueKind::kFile;
  return ValueKind::kNone;
}

void WriteManBody(const CommandSpec& program, std::ostream& out) {
  out << ".SH NAME\n"
      << RoffEscape(program.name) << " \\- " << RoffEscape(program.description) << "\n";
  out << ".SH SYNOPSIS\n";
  std::vector<const CommandSpec*> chain;
  bool first = true;
  ForEachCommand(program, chain, [&](const std::vector<const CommandSpec*>& c) {
    if (!first) out << ".br\n";
    first = false;
    out << Bold(program.name);
    if (c.size() == 1) {
      // A program without subcommands shows all its options here.
      for (const OptionSpec& o : program.options)
        if (!IsStandard(o)) out << " " << SynopsisWord(o);
    } else if (HasOwnOptions(program)) {
      out << " [" << Italic("OPTIONS") << "]";
    }
    if (c.size() > 1) out << " " << Bold(Joined(c, 1));
    if (c.size() > 1 && HasOwnOptions(*c.back())) out << " [" << Italic("OPTIONS") << "]";
    for (const OptionSpec& p : c.back()->positionals) out << " " << SynopsisWord(p);
    out << "\n";
  });
  out << ".br\n"
      << Bold(program.name) << " " << Bold("--help") << " | " << Bold("--version") << "\n";
  out << kDescriptionMarker << "\n";

  out << ".SH OPTIONS\n";
  WriteEntries(program.positionals, out);
  WriteEntries(program.options, out);

  if (!program.commands.empty()) {
    out << ".SH COMMANDS\n";
    std::vector<const CommandSpec*> all;
    std::function<void(const CommandSpec&)> walk = [&](const CommandSpec& c) {
      all.push_back(&c);
      if (all.size() > 1) {
        out << ".SS \"" << RoffEscape(Joined(all, 0)) << "\"\n"
            << RoffEscape(c.description) << "\n";
        std::vector<OptionSpec> own;
        for (const OptionSpec& o : c.options)
          if (!Has(o.names, "--help")) own.push_back(o);
        WriteEntries(c.positionals, out);
        WriteEntries(own, out);
        if (!c.commands.empty()) {
          out << ".PP\n" << (c.commandRequired ? "One of: " : "Followed by: ");
          for (size_t i = 0; i < c.commands.size(); ++i)
            out << (i ? ", " : "") << Bold(c.commands[i].name);
          out << ".\n";
        }
      }
      for (const CommandSpec& sub : c.commands) walk(sub);
      all.pop_back();
    };
    walk(program);
  }
}

void WriteBashCompletion(const CommandSpec& program, std::ostream& out) {
  const std::string fn = "_qv_" + Identifier(program.name);
  std::vector<Level> levels;
  CollectLevels(program, "", {}, levels);

  out << "# bash completion for " << program.name << ": its commands, options and their values.\n"
      << "# Made by the build from the program's own command line; do not edit.\n\n";
  WriteCommandsFunction(fn, levels, out);
  WriteOptionsFunction(fn, levels, out);
  WriteValueFunction(fn, levels, out);
  WriteArgumentFunction(fn, levels, out);
  WriteCompletion(fn, program, out);
}

namespace {

// A fish completion's condition for the words of a level: its subcommand path given, and none
// of its own subcommands yet.
std::string FishCondition(const Level& l) {
  std::string condition;
  if (l.path.empty()) {
    condition = "__fish_use_subcommand";
  } else {
    const std::string& words = l.path;
    // Each name of the path was given: fish sees them in any order, which is enough for one
    // level of nesting.
    size_t at = 0;
    while (at <= words.size()) {
      const size_t space = words.find(' ', at);
      const std::string word = words.substr(at, space - at);
      condition +=
          (condition.empty() ? "" : "; and ") + std::string("__fish_seen_subcommand_from ") + word;
      if (space == std::string::npos) break;
      at = space + 1;
    }
    if (!l.command->commands.empty()) {
      condition += "; and not __fish_seen_subcommand_from";
      for (const CommandSpec& sub : l.command->commands) condition += " " + sub.name;
    }
  }
  return ShellQuote(condition);
}

std::string FishValue(const OptionSpec& o) {
  switch (KindOfValue(o)) {
    case ValueKind::kWords: {
      std::string words;
      for (const std::string& w : o.choices) words += (words.empty() ? "" : " ") + w;
      return words.empty() ? std::string(" -x") : " -x -a " + ShellQuote(words);
    }
    case ValueKind::kFolder: return " -r -a '(__fish_complete_directories)'";
    case ValueKind::kFile: return " -r -F";
    case ValueKind::kNone: break;
  }
  return o.value.empty() ? std::string() : std::string(" -x");
}

}  // namespace

void WriteFishCompletion(const CommandSpec& program, std::ostream& out) {
  std::vector<Level> levels;
  CollectLevels(program, "", {}, levels);
  const std::string head = "complete -c " + ShellQuote(program.name);
  out << "# fish completion for " << program.name << ": its commands, options and their values.\n"
      << "# Made by the build from the program's own command line; do not edit.\n\n"
      << head << " -f\n";
  for (const Level& l : levels) {
    const std::string when = " -n " + FishCondition(l);
    for (const CommandSpec& sub : l.command->commands)
      out << head << when << " -a " << ShellQuote(sub.name) << " -d " << ShellQuote(sub.description)
          << "\n";
    for (const OptionSpec* o : l.options)
      for (const std::string& name : o->names) {
        const bool isLong = name.rfind("--", 0) == 0;
        out << head << when << (isLong ? " -l " : " -s ") << ShellQuote(name.substr(isLong ? 2 : 1))
            << FishValue(*o) << " -d " << ShellQuote(o->description) << "\n";
      }
    for (const OptionSpec& p : l.command->positionals) {
      const ValueKind kind = KindOfValue(p);
      if (kind == ValueKind::kNone) continue;
      out << head << when << FishValue(p) << "\n";
    }
  }
}

void WriteZshCompletion(const CommandSpec& program, std::ostream& out) {
  // zsh runs the bash completion through its own emulation of bash's completion calls.
  out << "#compdef " << program.name << "\n"
      << "# zsh completion for " << program.name << ": the bash completion made from the same\n"
      << "# command line, run through zsh's bashcompinit.\n"
      << "autoload -U +X bashcompinit && bashcompinit\n";
  WriteBashCompletion(program, out);
}

bool WriteGenerated(const CommandSpec& program, const std::string& what, std::ostream& out) {
  if (what == "fish") {
    WriteFishCompletion(program, out);
    return true;
  }
  if (what == "zsh") {
    WriteZshCompletion(program, out);
    return true;
  }
  if (what == "man") {
    WriteManBody(program, out);
    return true;
  }
  if (what == "bash") {
    WriteBashCompletion(program, out);
    return true;
  }
  return false;
}

namespace {

// Edit distance with swaps of neighbours (optimal string alignment).
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestName(const std::string& word, const std::vector<std::string>& names) {
  // A word far longer than any name is no slip; the table stays small.
  if (word.empty() || word.size() > 64) return {};
  const size_t limit = word.size() <= 4 ? 1 : 2;
  std::string best;
  size_t bestDistance = limit + 1;
  for (const std::string& name : names) {
    const size_t distance = EditDistance(word, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  const std::string closest = ClosestName(word, names);
  return closest.empty() ? std::string() : "; did you mean " + closest + "?";
}

}  // namespace qv::cli
