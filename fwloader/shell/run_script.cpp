#include "fwloader/shell/run_script.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "fwloader/protocol/transfer.h"

namespace fwl {

CRunScript* theRunScript = nullptr;

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* PhaseName(int32_t phase) {
  switch (phase) {
    case kProgressStart: return "start";
    case kProgressRunning: return "running";
    case kProgressDone: return "done";
    case kProgressFailed: return "failed";
    default: return "other";
  }
}

}  // namespace

bool ParseAnswers(std::string_view script, std::vector<ScriptAnswer>* answers, std::string* error) {
  answers->clear();
  int32_t lineNumber = 0;
  while (!script.empty()) {
    const size_t end = script.find('\n');
    const std::string_view raw = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    ++lineNumber;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const size_t colon = line.find(':');
    const std::string_view kind = colon == std::string_view::npos ? line : Trim(line.substr(0, colon));
    if (colon == std::string_view::npos || (kind != "port" && kind != "file" && kind != "button") ||
        Trim(line.substr(colon + 1)).empty()) {
      *error = "line " + std::to_string(lineNumber) + ": \"" + std::string(line) +
               "\" is not an answer (port: LABEL, file: PATH|cancel|error, button: LABEL|Escape)";
      return false;
    }
    ScriptAnswer answer;
    answer.kind = std::string(kind);
    answer.value = std::string(Trim(line.substr(colon + 1)));
    answer.text = std::string(line);
    answer.number = int32_t(answers->size()) + 1;
    answer.line = lineNumber;
    answers->push_back(std::move(answer));
  }
  return true;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

CRunScript::CRunScript() { m_timer.start(); }

CRunScript::~CRunScript() {
  if (m_pTranscript) std::fclose(m_pTranscript);
}

bool CRunScript::Open(const RunOptions& options, std::string* error) {
  if (!options.answersFile.empty()) {
    std::ifstream in(options.answersFile, std::ios::binary);
    if (!in) {
      *error = "cannot read the answers " + options.answersFile + ": " + std::strerror(errno);
      return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string parseError;
    if (!ParseAnswers(text.str(), &m_answers, &parseError)) {
      *error = options.answersFile + ": " + parseError;
      return false;
    }
    m_bHasAnswers = true;
  }
  if (!options.snapshotDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.snapshotDir, ec);
    if (ec || !std::filesystem::is_directory(options.snapshotDir)) {
      *error = "cannot make the snapshot folder " + options.snapshotDir +
               (ec ? ": " + ec.message() : std::string());
      return false;
    }
    m_strSnapshotDir = options.snapshotDir;
  }
  if (!options.transcriptFile.empty()) {
    m_pTranscript = std::fopen(options.transcriptFile.c_str(), "w");
    if (!m_pTranscript) {
      *error = "cannot write the transcript " + options.transcriptFile + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void CRunScript::Fail(const std::string& message) {
  if (!m_bFailed) std::cerr << "fwloader: " << message << "\n" << std::flush;
  m_bFailed = true;
  Note("script-error " + QuoteText(message));
}

bool CRunScript::TakeAnswer(const std::string& what, ScriptAnswer* answer) {
  if (!m_bHasAnswers || m_bFailed) return false;
  if (m_nNextAnswer >= m_answers.size()) {
    Fail("no answer left for " + what);
    return false;
  }
  *answer = m_answers[m_nNextAnswer++];
  return true;
}

void CRunScript::RejectAnswer(const ScriptAnswer& answer, const std::string& what, const char* why) {
  std::string message = "answer " + std::to_string(answer.number) + " (line " +
                        std::to_string(answer.line) + "): \"" + answer.text + "\" does not fit " + what;
  if (why) message += std::string(": ") + why;
  Fail(message);
}

void CRunScript::Guard(QWidget* window, const std::string& what, std::function<void()> endAsQuit) {
  if (!m_bHasAnswers) return;
  QPointer<QWidget> guarded(window);
  QTimer::singleShot(kGuardMilliseconds, window, [this, guarded, what, endAsQuit] {
    if (!guarded || !guarded->isVisible()) return;
    Fail(what + " was still open " + std::to_string(kGuardMilliseconds / 1000) +
         " seconds after its answer; it ends as Quit");
    endAsQuit();
  });
}

void CRunScript::Note(const std::string& line) {
  if (!m_pTranscript) return;
  const double seconds = double(m_timer.nsecsElapsed()) / 1e9;
  std::fprintf(m_pTranscript, "%.3f %s\n", seconds, line.c_str());
  std::fflush(m_pTranscript);
}

void CRunScript::Snapshot(QWidget* window, const std::string& name) {
  if (m_strSnapshotDir.empty() || !window) return;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d-", ++m_nSnapshot);
  const std::string file = (std::filesystem::path(m_strSnapshotDir) / (prefix + name + ".png")).string();
  if (!window->grab().save(QString::fromStdString(file), "PNG"))
    std::cerr << "fwloader: cannot write the snapshot " << file << "\n";
  else
    Note("snapshot " + QuoteText(file));
}

void CRunScript::NoteProgress(int32_t phase, int32_t percent, const char* text, QWidget* window) {
  const int64_t now = m_timer.nsecsElapsed();
  if (phase == kProgressStart) ++m_nProgressFile;
  const int32_t file = m_nProgressFile;
  if (file >= 1 && file <= 4) {
    if (phase == kProgressStart) m_nStartNs[file] = now;
    if (phase == kProgressDone) m_nDoneNs[file] = now;
  }
  char head[96];
  std::snprintf(head, sizeof head, "progress file %d phase %d percent %d text ", file, phase, percent);
  Note(head + QuoteText(text ? text : ""));
  // Snapshots at the start, the first block, and the end of each file.
  if (phase != m_nLastPhase) {
    char name[64];
    std::snprintf(name, sizeof name, "CProgressDlg-108-file%d-%s", file, PhaseName(phase));
    Snapshot(window, name);
  }
  m_nLastPhase = phase;
}

void CRunScript::NoteFileWritten(int32_t fileNumber, const char* cameraPath, int32_t length,
                                 int16_t result) {
  char line[160];
  std::snprintf(line, sizeof line, "file %d bytes %d result %d", fileNumber, length, result);
  std::string entry = std::string(line) + " path " + QuoteText(cameraPath ? cameraPath : "");
  if (fileNumber >= 1 && fileNumber <= 4 && m_nStartNs[fileNumber] >= 0 &&
      m_nDoneNs[fileNumber] > m_nStartNs[fileNumber] && result == 0) {
    const double seconds = double(m_nDoneNs[fileNumber] - m_nStartNs[fileNumber]) / 1e9;
    std::snprintf(line, sizeof line, " seconds %.3f bytes-per-second %.0f", seconds,
                  double(length) / seconds);
    entry += line;
  }
  Note(entry);
}

}  // namespace fwl
