// Scripted and recorded runs: the window layer's options. An answer script answers each dialog
// in turn by acting on its widgets; a transcript records every status text, dialog, chooser,
// progress call and written file with the time since start; snapshots save each window as a PNG
// file. The update itself knows nothing of this, nor do the windows: CScriptedRun
// (scripted_run.h) puts the script between them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QElapsedTimer>
#include <QPixmap>

class QWidget;

namespace fwl {

struct RunOptions {
  std::string answersFile;     // --answers
  std::string transcriptFile;  // --transcript
  std::string snapshotDir;     // --snapshots
};

// One line of the answer script: "kind: value".
struct ScriptAnswer {
  std::string kind;   // "port", "file" or "button"
  std::string value;  // the radio button's or button's label, a path, "cancel", "error", "Escape"
  std::string text;   // the line as written, without surrounding blanks
  int32_t number = 0; // 1 for the first answer
  int32_t line = 0;   // its line in the file
};

// Parses an answer script; false with the first bad line in *error.
bool ParseAnswers(std::string_view script, std::vector<ScriptAnswer>* answers, std::string* error);

// A text for the transcript: quoted, with \n, \", \\ and other control bytes escaped.
std::string QuoteText(std::string_view text);

class CRunScript {
 public:
  CRunScript();
  CRunScript(const CRunScript&) = delete;
  CRunScript& operator=(const CRunScript&) = delete;
  ~CRunScript();

  // Reads the answers, opens the transcript and makes the snapshot folder; false with a message.
  bool Open(const RunOptions& options, std::string* error);
  // Ends the recording: the transcript, written to its own file line by line as the run went,
  // is flushed to the disk and closed. False when it, or a snapshot, could not be written; the
  // first such problem has been reported on stderr.
  bool Finish();
  // True once a transcript line or a snapshot could not be written.
  bool RecordingFailed() const { return m_bRecordFailed; }

  bool HasAnswers() const { return m_bHasAnswers; }
  bool TakesSnapshots() const { return !m_strSnapshotDir.empty(); }
  // True once an answer was missing or did not fit, or a window had to be closed by the guard.
  bool Failed() const { return m_bFailed; }

  // The next answer for the window described by what ("CPortDlg (template 107)"). False, with
  // the window to end as Quit would, when none is left or the script has already failed; the
  // first problem is reported on stderr.
  bool TakeAnswer(const std::string& what, ScriptAnswer* answer);
  // The answer does not fit the window; why adds a reason.
  void RejectAnswer(const ScriptAnswer& answer, const std::string& what, const char* why);

  // A window no answer can take has appeared (a box the chooser raises itself, say): the run
  // counts as failed, and the window is to be ended as Quit would.
  void Unanswerable(const std::string& what);
  // With answers, ends a window that is still open after a while: the windows it has opened
  // over itself (a nested message box) are closed as Quit first, then endAsQuit closes it as
  // Quit would, and the run counts as failed.
  void Guard(QWidget* window, const std::string& what, std::function<void()> endAsQuit);

  // One transcript line; the elapsed time is put in front.
  void Note(const std::string& line);
  bool Recording() const { return m_nTranscript >= 0; }

  // Saves window as NN-name.png in the snapshot folder, whole or not at all.
  void Snapshot(QWidget* window, const std::string& name);

  // A progress call of the progress window (after it has drawn): the transcript line, the
  // snapshots at each phase change and the times for the written files' rates.
  void NoteProgress(int32_t phase, int32_t percent, const char* text, QWidget* window);
  void NoteFileWritten(int32_t fileNumber, const char* cameraPath, int32_t length, int16_t result);

  // How long the guard lets a scripted window stay open; the tests shorten it.
  static constexpr int32_t kGuardMilliseconds = 15000;
  void SetGuardTime(int32_t milliseconds) { m_nGuardMilliseconds = milliseconds; }
  // The largest answers file read.
  static constexpr size_t kMaxAnswersBytes = size_t(1) << 20;

 private:
  void Fail(const std::string& message);
  void RecordFailed(const std::string& message);
  void CloseTranscript();

  QElapsedTimer m_timer;
  bool m_bHasAnswers = false;
  bool m_bFailed = false;
  int32_t m_nGuardMilliseconds = kGuardMilliseconds;
  std::vector<ScriptAnswer> m_answers;
  size_t m_nNextAnswer = 0;
  bool m_bRecordFailed = false;
  // The transcript, open on its own file from Open on, and the bytes of the whole lines in it.
  int m_nTranscript = -1;
  std::string m_strTranscriptFile;
  size_t m_nTranscriptBytes = 0;
  std::string m_strSnapshotDir;
  int32_t m_nSnapshot = 0;
  // Progress: the file in progress (counted by its start calls), the phase shown last, and the
  // times of each file's start and completion in nanoseconds since start (-1 when not seen).
  int32_t m_nProgressFile = 0;
  int32_t m_nLastPhase = -1;
  int64_t m_nStartNs[5] = {-1, -1, -1, -1, -1};
  int64_t m_nDoneNs[5] = {-1, -1, -1, -1, -1};
};

}  // namespace fwl
