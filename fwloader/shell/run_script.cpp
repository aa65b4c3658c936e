/*
 * Reads and parses the answer script, opens the transcript and makes the snapshot folder, then
 * serves the scripted run as it goes. Answers are handed out strictly in file order by TakeAnswer,
 * and the first missing or unfitting answer sets the failed flag, after which every later window
 * gets no answer. Note writes each transcript line straight to the file descriptor with the time
 * since construction in front. Progress calls count files by their start phase and keep start and
 * done times, so that NoteFileWritten can add a transfer rate.
 */
#include "fwloader/shell/run_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "common/safe_file.h"
#include "fwloader/protocol/transfer.h"

namespace fwl {

namespace {

// Loops until every byte is written, retrying on EINTR; a write that returns 0 sets errno to EIO,
// so the caller's strerror still has a reason.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The answers file: a regular file of at most maxBytes, read without waiting on a pipe or a
// device that never ends.
bool ReadAnswersFile(const std::string& file, size_t maxBytes, std::string* text, std::string* error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; such a path is
  // then refused by the regular-file check.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read the answers " + file + ": " + std::strerror(errno);
    return false;
  }
  struct stat st = {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *error = "cannot read the answers " + file + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = "the answers " + file + " are not a regular file";
    ok = false;
  }
  char chunk[4096];
  // Stops before appending a chunk that would pass maxBytes, so a file of exactly maxBytes is
  // accepted: with 1048576 as the limit, a 1048577-byte file fails on the final 1-byte read.
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the answers " + file + ": " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + size_t(n) > maxBytes) {
      *error = "the answers " + file + " are too large (over 1 MiB)";
      ok = false;
    } else {
      text->append(chunk, size_t(n));
    }
  }
  ::close(fd);
  return ok;
}

// Strips '\r' as well, so lines ending in CRLF parse like LF lines; '\n' never reaches here
// because lines are already split on it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Gives the phase words used in snapshot file names.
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
    // A last line without '\n' is still parsed, after which the script becomes empty and the loop
    // ends.
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    ++lineNumber;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const size_t colon = line.find(':');
    // With no colon the whole line is kept as kind, and the test below then rejects it.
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

// Works on unsigned bytes so that bytes of 0x80 and above pass unchanged instead of counting as
// negative; other control bytes become \xNN, for example byte 1 becomes \x01.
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

// Every transcript time and progress time is measured from here.
CRunScript::CRunScript() { m_timer.start(); }

CRunScript::~CRunScript() { CloseTranscript(); }

// The steps run in order (answers, snapshot folder, transcript); a failure returns at once and
// leaves the earlier steps done.
bool CRunScript::Open(const RunOptions& options, std::string* error) {
  if (!options.answersFile.empty()) {
    std::string text;
    if (!ReadAnswersFile(options.answersFile, kMaxAnswersBytes, &text, error)) return false;
    std::string parseError;
    if (!ParseAnswers(text, &m_answers, &parseError)) {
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
    const std::string& file = options.transcriptFile;
    struct stat st = {};
    // A path that already exists must be a plain file; a missing path passes on to be created by
    // the open below.
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *error = "cannot write the transcript " + file + ": " +
               (S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a regular file");
      return false;
    }
    // The transcript's own file from the start, so that every line written is there whatever
    // becomes of the run: never reached through a link, never a device or a pipe (opening does
    // not wait for a reader), emptied only once it is known to be a plain file.
    m_nTranscript =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    const char* why = nullptr;
    if (m_nTranscript >= 0 && (::fstat(m_nTranscript, &st) != 0 || !S_ISREG(st.st_mode)))
      why = "it is not a regular file";
    else if (m_nTranscript >= 0 &&
             (::fcntl(m_nTranscript, F_SETFL, 0) != 0 || ::ftruncate(m_nTranscript, 0) != 0))
      why = std::strerror(errno);
    else if (m_nTranscript < 0)
      why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    if (why) {
      *error = "cannot write the transcript " + file + ": " + why;
      if (m_nTranscript >= 0) ::close(m_nTranscript);
      m_nTranscript = -1;
      return false;
    }
    m_strTranscriptFile = file;
    // Note uses this count to cut the file back to its last whole line.
    m_nTranscriptBytes = 0;
  }
  return true;
}

void CRunScript::CloseTranscript() {
  if (m_nTranscript < 0) return;
  ::close(m_nTranscript);
  m_nTranscript = -1;
}

bool CRunScript::Finish() {
  if (m_nTranscript >= 0) {
    // errno is saved straight after fsync because close may overwrite it; the message uses fsync's
    // errno when fsync failed, otherwise close's.
    const bool written = ::fsync(m_nTranscript) == 0;
    const int syncErrno = errno;
    const bool closed = ::close(m_nTranscript) == 0;
    m_nTranscript = -1;
    // The transcript is already closed here, so the record-error line goes to stderr only.
    if (!written || !closed)
      RecordFailed("cannot write the transcript " + m_strTranscriptFile + ": " +
                   std::strerror(written ? errno : syncErrno));
  }
  return !m_bRecordFailed;
}

void CRunScript::RecordFailed(const std::string& message) {
  // Only the first problem reaches stderr; each one is still noted in the transcript while it is
  // open.
  if (!m_bRecordFailed) std::cerr << "fwloader: " << message << "\n" << std::flush;
  m_bRecordFailed = true;
  Note("record-error " + QuoteText(message));
}

void CRunScript::Fail(const std::string& message) {
  if (!m_bFailed) std::cerr << "fwloader: " << message << "\n" << std::flush;
  m_bFailed = true;
  Note("script-error " + QuoteText(message));
}

bool CRunScript::TakeAnswer(const std::string& what, ScriptAnswer* answer) {
  // Once the script has failed, no further answer is given and no further message is printed, so
  // every later window ends as Quit.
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

// Without answers, no window is guarded. The timer uses window as its context, so it is dropped if
// the window is destroyed; the lambda still holds this, so the CRunScript must outlive the window.
void CRunScript::Guard(QWidget* window, const std::string& what, std::function<void()> endAsQuit) {
  if (!m_bHasAnswers) return;
  QPointer<QWidget> guarded(window);
  QTimer::singleShot(m_nGuardMilliseconds, window, [this, guarded, what, endAsQuit] {
    if (!guarded || !guarded->isVisible()) return;
    char seconds[32];
    // %g drops a zero fraction: 15000 ms prints "15", 2500 ms prints "2.5".
    std::snprintf(seconds, sizeof seconds, "%g", m_nGuardMilliseconds / 1000.0);
    Fail(what + " was still open " + seconds + " seconds after its answer; it ends as Quit");
    // A window open over it runs its own loop, which would go on after this one has ended.
    auto over = [&](QWidget* top) {
      for (QWidget* w = top->parentWidget(); w; w = w->parentWidget())
        if (w == guarded) return true;
      return false;
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || !over(top)) continue;
      if (auto* dialog = qobject_cast<QDialog*>(top))
        dialog->reject();
      else
        top->close();
    }
    endAsQuit();
  });
}

void CRunScript::Unanswerable(const std::string& what) {
  Fail(what + " appeared, which no answer can take; it ends as Quit");
}

void CRunScript::Note(const std::string& line) {
  if (m_nTranscript < 0) return;
  char seconds[32];
  // Seconds with three decimals, for example "12.345 status ...".
  std::snprintf(seconds, sizeof seconds, "%.3f ", double(m_timer.nsecsElapsed()) / 1e9);
  const std::string text = seconds + line + "\n";
  // Straight to the file, unbuffered: a run stopped by a signal or killed keeps every line.
  if (WriteAll(m_nTranscript, text.data(), text.size())) {
    m_nTranscriptBytes += text.size();
    return;
  }
  // The disk is full, say: the transcript ends with its last whole line, and the run says so.
  const std::string why = std::strerror(errno);
  // Cuts off a partly written line; the result is ignored because the transcript is given up
  // either way. It is closed before RecordFailed, so that call's own Note returns at once instead
  // of writing again.
  [[maybe_unused]] const int cut = ::ftruncate(m_nTranscript, off_t(m_nTranscriptBytes));
  CloseTranscript();
  RecordFailed("cannot write the transcript " + m_strTranscriptFile + ": " + why);
}

void CRunScript::Snapshot(QWidget* window, const std::string& name) {
  if (m_strSnapshotDir.empty() || !window) return;
  char prefix[16];
  // The counter rises before the name is built, so the first picture is 01-name.png; from the
  // hundredth on the prefix has three digits.
  std::snprintf(prefix, sizeof prefix, "%02d-", ++m_nSnapshot);
  const std::string file = (std::filesystem::path(m_strSnapshotDir) / (prefix + name + ".png")).string();
  QByteArray png;
  QBuffer buffer(&png);
  std::string error;
  // The PNG is made in memory first, so a failed grab or encoding leaves no file behind.
  if (!buffer.open(QIODevice::WriteOnly) || !window->grab().save(&buffer, "PNG"))
    RecordFailed("cannot write the snapshot " + file + ": the picture could not be made");
  else if (!qv::ReplaceFile(file, png.constData(), size_t(png.size()), &error))
    RecordFailed("cannot write the snapshot " + error);
  else
    Note("snapshot " + QuoteText(file));
}

void CRunScript::NoteProgress(int32_t phase, int32_t percent, const char* text, QWidget* window) {
  const int64_t now = m_timer.nsecsElapsed();
  // Each start phase opens the next file number; times are kept only for files 1 to 4, and slot 0
  // stays unused.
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
  // A rate is added only when both times were seen, done came after start and the result is 0.
  // With start at 1.0 s, done at 3.5 s and 500000 bytes, the line ends "seconds 2.500
  // bytes-per-second 200000".
  if (fileNumber >= 1 && fileNumber <= 4 && m_nStartNs[fileNumber] >= 0 &&
      m_nDoneNs[fileNumber] > m_nStartNs[fileNumber] && result == 0) {
    const double seconds = double(m_nDoneNs[fileNumber] - m_nStartNs[fileNumber]) / 1e9;
    // The buffer is reused for the suffix only after entry has already copied its first text.
    std::snprintf(line, sizeof line, " seconds %.3f bytes-per-second %.0f", seconds,
                  double(length) / seconds);
    entry += line;
  }
  Note(entry);
}

}  // namespace fwl
