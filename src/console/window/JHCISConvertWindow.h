// The main window: connection groups, unit chooser, option boxes, progress, status
// text and run log. It is the ConsoleView of the migration and owns the migration
// form; the buttons run ListUnits and RunImport on the window's thread.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/ConsoleView.h"
#include "console/JHCISConvertU.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QGroupBox;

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

  // True while a listing or a run is in progress.
  bool Busy() const { return InHandler; }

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

 public slots:
  void cxButton3Click();  // "แสดงหน่วยงาน": ListUnits
  void cxButton4Click();  // "เริ่มนำเข้า": RunImport
  void cxButton2Click();  // "Show epi" (never visible): the immunisation coverage summary
  void CheckButtonClick();  // "ตรวจสอบ": the check before writing, into Memo1

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TConnectionBoxes {
    QGroupBox* Group = nullptr;
    QLineEdit* Host = nullptr;
    QLineEdit* Database = nullptr;
    QLineEdit* User = nullptr;
    QLineEdit* Password = nullptr;
    QComboBox* Protocol = nullptr;
  };

  void BuildWindow();
  TConnectionBoxes BuildConnectionGroup(const QString& title, const QString& prefix,
                                        const ConnectionSettings& defaults);
  QWidget* BuildUnitGroup();
  QWidget* BuildOptionGroup();
  QCheckBox* OptionBox(const TOptionBox& box);
  static ConnectionSettings ReadSettings(const TConnectionBoxes& boxes);
  void FormShow();
  // Runs a button's work: both buttons disabled meanwhile; an error that escapes is reported.
  void RunHandler(const std::function<void()>& work);
  void ShowErrorMessage(const std::string& text);
  // The check before a run: false when it found something blocking (shown) or the user
  // declined the clearing's deletions.
  bool CheckBeforeRun();

  std::unique_ptr<TJHCISConvertForm> ConvertForm;
  TConnectionBoxes Source, Target;
  QComboBox* HospcodeNameCombobox = nullptr;
  QPushButton* cxButton3 = nullptr;
  QPushButton* cxButton4 = nullptr;
  QPushButton* cxButton2 = nullptr;
  QPushButton* CheckButton = nullptr;
  QLabel* StatusLabel = nullptr;
  QProgressBar* Pg = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QLabel* TimePanel = nullptr;

  int Max = 100;
  int Position = 0;
  bool CursorBusy = false;
  bool InHandler = false;
  bool Shown = false;
  bool CloseRequested = false;
};

}  // namespace jz
