// The main window: connection groups, unit chooser, option boxes, progress, status
// text and run log. It is the ConsoleView of the migration and owns the migration
// form; the buttons run ListUnits and RunImport on the window's thread.
//
// Painting is throttled, event handling is not: a run processes pending events after
// every row, but the progress bar, status text and log are brought up to date at most
// every PaintIntervalMs (and when a loop reaches its last row, and when a button's work
// ends), so a run in the window costs about what it costs on the command line.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/Check.h"
#include "console/ConsoleView.h"
#include "console/JHCISConvertU.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QGridLayout;
class QGroupBox;
class QTimer;

namespace jz {

// The font of the window: "MS Sans Serif" where it is installed and can show Thai,
// else the first Thai-capable sans font found.
QFont WindowFont();

class TJHCISConvertWindow final : public QWidget, public ConsoleView {
  Q_OBJECT

 public:
  explicit TJHCISConvertWindow(QWidget* parent = nullptr);
  ~TJHCISConvertWindow() override;

  TJHCISConvertForm& Form() { return *ConvertForm; }

  // When set, messages and error reports go here instead of a message box.
  std::function<void(const std::string&)> MessageHook;
  // When set, answers the window's yes/no questions (closing during a run, clearing that deletes rows).
  std::function<bool(const std::string&)> ConfirmHook;
  // Where run reports are written ("" : the user's documents folder), and the folder of the
  // last one ("" before the first run).
  std::string ReportParent;
  std::string LastReportFolder;

  // True while a listing or a run is in progress.
  bool Busy() const { return InHandler; }

  // The longest time the shown progress, status and log may lag behind the run.
  static constexpr int PaintIntervalMs = 100;
  // What a window frame adds around the client area where the system does not say yet:
  // the title bar above, the borders at the sides and below.
  static constexpr QMargins AssumedFrame{8, 31, 8, 8};
  // Sizes and places the window within a screen's available area: the opening size
  // 781 x 712 where it fits, else as large as fits (never below the layout's minimum),
  // centred, the title bar always on the screen.
  void FitToScreen(const QRect& available);
  // The titles of the ticked steps the run in progress (or the run just stopped) has not
  // finished, the interrupted one first.
  std::vector<std::string> StepsNotDone() const;

  // ---- ConsoleView ----
  void AppendLogLine(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void SetProgressMax(int max) override;
  int ProgressMax() const override { return Max; }
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override { return Position; }
  void ShowInfoMessage(const std::string& text) override;
  void ProcessPendingEvents() override;
  void SetBusyCursor(bool on) override;
  bool IsOptionChecked(const std::string& boxName) const override;
  void SetUnitChoices(const std::vector<std::string>& entries) override;
  bool SelectFirstUnit() override;
  std::string ChosenUnitText() const override;
  ConnectionSettings SourceSettings() const override;
  ConnectionSettings TargetSettings() const override;
  void SetWaitStatus(const std::string& text) override;

 public slots:
  void cxButton3Click();     // "แสดงหน่วยงาน": ListUnits
  void cxButton4Click();     // "เริ่มนำเข้า": RunImport
  void cxButton2Click();     // "Show epi" (never visible): the immunisation coverage summary
  void CheckButtonClick();   // "ตรวจสอบ": the check before writing, into Memo1
  void StopButtonClick();    // stops the run at the next row
  void ReportButtonClick();  // opens the last run's report folder

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TConnectionBoxes {
    QGroupBox* Group = nullptr;
    QLineEdit* Host = nullptr;
    QLineEdit* Database = nullptr;
    QLineEdit* User = nullptr;
    QLineEdit* Password = nullptr;
    QComboBox* Protocol = nullptr;
    QGridLayout* Grid = nullptr;
    std::vector<std::pair<QLabel*, QWidget*>> Pairs;  // caption and box, in the group's order
  };

  void BuildWindow();
  TConnectionBoxes BuildConnectionGroup(const QString& title, const QString& prefix,
                                        const ConnectionSettings& defaults);
  QWidget* BuildUnitGroup();
  QWidget* BuildOptionGroup();
  QCheckBox* OptionBox(const TOptionBox& box);
  static ConnectionSettings ReadSettings(const TConnectionBoxes& boxes);
  void FormShow();
  // Runs a button's work: the buttons disabled meanwhile (the stop button enabled during a
  // run); an error that escapes is logged and reported; focus goes back to origin.
  void RunHandler(QWidget* origin, bool isRun, const std::function<void()>& work);
  void ShowErrorMessage(const std::string& text);
  // The check before a run: false when it found something blocking (shown) or the user
  // declined the clearing's deletions.
  bool CheckBeforeRun();
  void SetButtonsForWork(bool busy, bool isRun);
  // Places the Step 2 boxes in columns of this many rows.
  void ArrangeTableBoxes(int rows);
  // Places a connection group's boxes, this many captioned boxes to a row.
  static void ArrangeConnectionBoxes(TConnectionBoxes& boxes, int perRow);
  void ArrangeForHeight(bool compact);
  // The unit chooser, its button, the status text and the progress bar on one row or two.
  void ArrangeUnitGroup(bool oneRow);
  // The ticked state of the table boxes shown on the select-all box.
  void UpdateSelectAll();
  void SelectAllClicked();
  std::string StopLine() const;
  // Writes the report folder of the run just ended and shows its path.
  void WriteRunReport();
  // A change to show: shown now when the last showing is PaintIntervalMs old, else by the timer.
  void ViewChanged();
  // Brings the progress bar, status text and log up to date with the run.
  void FlushView();

  std::unique_ptr<TJHCISConvertForm> ConvertForm;
  TConnectionBoxes Source, Target;
  QComboBox* HospcodeNameCombobox = nullptr;
  QPushButton* cxButton3 = nullptr;
  QPushButton* cxButton4 = nullptr;
  QPushButton* cxButton2 = nullptr;
  QPushButton* CheckButton = nullptr;
  QPushButton* StopButton = nullptr;
  QPushButton* ReportButton = nullptr;
  QLabel* ReportPathLabel = nullptr;
  QCheckBox* SelectAllCheck = nullptr;
  std::vector<QCheckBox*> TableBoxes;  // the boxes of Step 1 and Step 2
  std::vector<QCheckBox*> Step2Boxes;
  QGridLayout* Step2Grid = nullptr;
  QGridLayout* UnitGrid = nullptr;
  QLabel* StatusLabel = nullptr;
  QProgressBar* Pg = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QLabel* TimePanel = nullptr;

  int Max = 100;
  int Position = 0;
  // What the run asked to show and the window has not shown yet.
  QStringList PendingLines;
  QString PendingStatus;
  bool StatusChanged = false;
  bool ProgressChanged = false;
  bool LoopEndPending = false;  // a loop reached its last row: shown after that row's work
  QElapsedTimer SinceFlush;
  QTimer* FlushTimer = nullptr;
  bool CursorBusy = false;
  bool InHandler = false;
  bool Shown = false;
  bool CloseRequested = false;
  // The log lines of the run in progress (all of them, for run.log) and the check before it.
  std::vector<std::string> RunLog;
  bool KeepingRunLog = false;
  std::optional<TCheckReport> LastCheck;
};

}  // namespace jz
