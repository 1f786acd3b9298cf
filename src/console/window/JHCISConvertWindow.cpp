#include "console/window/JHCISConvertWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "console/Check.h"
#include "gateway/Thai.h"

#ifdef JZ_HAVE_UPDATE
#include "update/ZarvoNewVersionAutoUpdateThreadUnit.h"
#endif

namespace jz {

namespace {

// Thrown out of ProcessPendingEvents when the user chose to close the window during a
// run. It is not a std::exception, so the row guards of the importers let it pass.
struct TRunAborted {};

QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

const char* const Protocols[] = {"mysql-4.1", "postgresql-7.2", "mssql", "sqlite-3"};

// The boxes of the panel at the right of the option group; the run's importer boxes
// fill the rest of the group, the first five (basic data and visits) under "Step 1".
const std::set<std::string> RunOptionNames = {"Limit500PersonCheck", "HNFromPidCheckBox", "ShowProcessCheckBox",
                                              "ClearOldDataCheck"};
const std::set<std::string> Step1Names = {"BasicDataCheckBox", "VisitCheck", "DrugCheck", "DiagCheck",
                                          "OpitemreceCheck"};

}  // namespace

QFont WindowFont() {
  const QStringList installed = QFontDatabase::families();
  auto thaiCapable = [](const QString& family) {
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::Thai);
  };
  for (const char* name : {"MS Sans Serif", "Tahoma", "Loma", "Garuda", "Noto Sans Thai", "Noto Sans Thai UI",
                           "Waree", "Umpush", "Tlwg Typo"}) {
    const QString family = QString::fromLatin1(name);
    if (installed.contains(family) && thaiCapable(family)) return QFont(family, 9);
  }
  for (const QString& family : installed)
    if (thaiCapable(family)) return QFont(family, 9);
  return QApplication::font();
}

TJHCISConvertWindow::TJHCISConvertWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ConvertForm(std::make_unique<TJHCISConvertForm>(*this)) {
  setObjectName("JHCISConvertForm");
  setWindowTitle("JHCIS Data migration version 8.0");
  setFont(WindowFont());
  BuildWindow();
  resize(781, 712);
#ifdef JZ_HAVE_UPDATE
  ConvertForm->StartAutoUpdate = [](const ConnectionSettings& target) { StartAutoUpdateThread(target); };
#endif
}

TJHCISConvertWindow::~TJHCISConvertWindow() {
  // The form goes first: nothing it does may reach the widgets after they are gone.
  ConvertForm.reset();
  SetBusyCursor(false);
}

// ---- building the window ------------------------------------------------------------------

void TJHCISConvertWindow::BuildWindow() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header =
      new QLabel(QString::fromUtf8("JHCIS2Zarvo Data converter  (ห้าม import เข้าฐานข้อมูล โรงพยาบาล !!!)"));
  header->setObjectName("HeaderLabel");
  header->setTextFormat(Qt::PlainText);
  header->setMinimumHeight(30);
  header->setContentsMargins(10, 3, 10, 3);
  header->setStyleSheet("QLabel#HeaderLabel { background-color: #1d3f6e; color: white; font-weight: bold; }");
  QFont headerFont = font();
  headerFont.setBold(true);
  headerFont.setPointSize(headerFont.pointSize() + 2);
  header->setFont(headerFont);
  outer->addWidget(header);

  auto* tabs = new QTabWidget;
  tabs->setObjectName("PageControl1");
  auto* page = new QWidget;
  page->setObjectName("JHCISConvertTab");
  tabs->addTab(page, "JHCIS Convert");
  outer->addWidget(tabs, 1);

  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(6, 4, 6, 4);
  pageLayout->setSpacing(4);

  auto* connections = new QHBoxLayout;
  Source = BuildConnectionGroup("JHCIS DB Connection", "JHCIS", DefaultSourceSettings());
  Target = BuildConnectionGroup("Zarvo PCU DB Connection", "Zarvo", DefaultTargetSettings());
  Source.Group->setObjectName("JHCISConnectionGroup");
  Target.Group->setObjectName("ZarvoConnectionGroup");
  connections->addWidget(Source.Group);
  connections->addWidget(Target.Group);
  pageLayout->addLayout(connections);

  pageLayout->addWidget(BuildUnitGroup());
  pageLayout->addWidget(BuildOptionGroup());

  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setMinimumHeight(96);
  pageLayout->addWidget(Memo1, 1);

  auto* bottom = new QHBoxLayout;
  TimePanel = new QLabel("---");
  TimePanel->setObjectName("TimePanel");
  TimePanel->setFrameShape(QFrame::Panel);
  TimePanel->setFrameShadow(QFrame::Sunken);
  TimePanel->setMinimumWidth(160);
  TimePanel->setAlignment(Qt::AlignCenter);
  bottom->addWidget(TimePanel);
  bottom->addStretch(1);
  pageLayout->addLayout(bottom);

  cxButton2 = new QPushButton("Show epi", page);
  cxButton2->setObjectName("cxButton2");
  cxButton2->setVisible(false);
  connect(cxButton2, &QPushButton::clicked, this, &TJHCISConvertWindow::cxButton2Click);
}

TJHCISConvertWindow::TConnectionBoxes TJHCISConvertWindow::BuildConnectionGroup(
    const QString& title, const QString& prefix, const ConnectionSettings& defaults) {
  TConnectionBoxes b;
  b.Group = new QGroupBox(title);
  auto* form = new QFormLayout(b.Group);
  form->setContentsMargins(8, 2, 8, 4);
  form->setVerticalSpacing(1);
  auto edit = [&](const char* name, const std::string& value) {
    auto* e = new QLineEdit(Q(value));
    e->setObjectName(prefix + name);
    return e;
  };
  b.Host = edit("HostEdit", defaults.Host);
  b.Database = edit("DatabaseEdit", defaults.Database);
  b.User = edit("UserEdit", defaults.User);
  b.Password = edit("PasswordEdit", defaults.Password);
  b.Password->setEchoMode(QLineEdit::Password);
  b.Password->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // '*'
  b.Protocol = new QComboBox;
  b.Protocol->setObjectName(prefix + "ProtocolEdit");
  b.Protocol->setEditable(false);
  for (const char* p : Protocols) b.Protocol->addItem(p);
  b.Protocol->setCurrentText(Q(defaults.Protocol));
  form->addRow("Host", b.Host);
  form->addRow("Database", b.Database);
  form->addRow("User", b.User);
  form->addRow("Password", b.Password);
  form->addRow("Protocol", b.Protocol);
  return b;
}

QWidget* TJHCISConvertWindow::BuildUnitGroup() {
  auto* group = new QGroupBox(QString::fromUtf8("ระบุหน่วยที่ต้องการ นำเข้าข้อมูล"));
  group->setObjectName("UnitGroup");
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(8, 2, 8, 4);

  HospcodeNameCombobox = new QComboBox;
  HospcodeNameCombobox->setObjectName("HospcodeNameCombobox");
  HospcodeNameCombobox->setEditable(false);
  HospcodeNameCombobox->setMinimumContentsLength(24);
  HospcodeNameCombobox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

  cxButton3 = new QPushButton(QString::fromUtf8("แสดงหน่วยงาน"));
  cxButton3->setObjectName("cxButton3");
  connect(cxButton3, &QPushButton::clicked, this, &TJHCISConvertWindow::cxButton3Click);

  StatusLabel = new QLabel("--");
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setTextFormat(Qt::PlainText);
  StatusLabel->setMinimumWidth(150);

  Pg = new QProgressBar;
  Pg->setObjectName("Pg");
  Pg->setRange(0, Max);
  Pg->setValue(0);

  row->addWidget(HospcodeNameCombobox);
  row->addWidget(cxButton3);
  row->addWidget(StatusLabel);
  row->addWidget(Pg, 1);
  return group;
}

QCheckBox* TJHCISConvertWindow::OptionBox(const TOptionBox& box) {
  auto* check = new QCheckBox(QString::fromUtf8(box.Caption));
  check->setObjectName(box.Name);
  check->setChecked(box.DefaultChecked);
  check->setEnabled(box.Enabled);
  return check;
}

QWidget* TJHCISConvertWindow::BuildOptionGroup() {
  auto* group = new QGroupBox(QString::fromUtf8("เลือก Table ที่ต้องการนำเข้า"));
  group->setObjectName("OptionGroup");
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(8, 2, 8, 4);

  auto boldLabel = [&](const char* text) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
  };

  auto* step1 = new QVBoxLayout;
  step1->setSpacing(0);
  step1->addWidget(boldLabel("Step 1"));
  auto* step2Grid = new QGridLayout;
  step2Grid->setVerticalSpacing(0);
  step2Grid->setHorizontalSpacing(10);
  auto* runOptions = new QVBoxLayout;
  runOptions->setSpacing(0);

  const int step2Rows = 8;
  int step2Count = 0;
  for (const TOptionBox& box : OptionBoxes()) {
    QCheckBox* check = OptionBox(box);
    if (Step1Names.count(box.Name)) {
      step1->addWidget(check);
    } else if (RunOptionNames.count(box.Name)) {
      runOptions->addWidget(check);
    } else {
      step2Grid->addWidget(check, step2Count % step2Rows, step2Count / step2Rows);
      ++step2Count;
    }
  }
  step1->addStretch(1);

  auto* step2 = new QVBoxLayout;
  step2->setSpacing(0);
  step2->addWidget(boldLabel("Step 2"));
  step2->addLayout(step2Grid);
  step2->addStretch(1);

  auto* runPanel = new QFrame;
  runPanel->setObjectName("RunPanel");
  runPanel->setFrameShape(QFrame::StyledPanel);
  runPanel->setLayout(runOptions);
  runOptions->setContentsMargins(6, 4, 6, 6);
  runOptions->addStretch(1);
  cxButton4 = new QPushButton(QString::fromUtf8("เริ่มนำเข้า"));
  cxButton4->setObjectName("cxButton4");
  cxButton4->setMinimumHeight(32);
  QFont big = cxButton4->font();
  big.setBold(true);
  cxButton4->setFont(big);
  connect(cxButton4, &QPushButton::clicked, this, &TJHCISConvertWindow::cxButton4Click);
  CheckButton = new QPushButton(QString::fromUtf8("ตรวจสอบ"));
  CheckButton->setObjectName("CheckButton");
  connect(CheckButton, &QPushButton::clicked, this, &TJHCISConvertWindow::CheckButtonClick);
  runOptions->addWidget(CheckButton);
  runOptions->addWidget(cxButton4);

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Sunken);

  row->addLayout(step1);
  row->addWidget(separator);
  row->addLayout(step2, 1);
  row->addWidget(runPanel);
  return group;
}

// ---- start-up, buttons and closing --------------------------------------------------------

void TJHCISConvertWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (Shown) return;
  Shown = true;
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
  FormShow();
}

void TJHCISConvertWindow::FormShow() {
  try {
    ConvertForm->FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(DisplayText(e.what()));
  }
}

void TJHCISConvertWindow::closeEvent(QCloseEvent* event) {
  if (!InHandler) {
    event->accept();
    return;
  }
  event->ignore();
  if (CloseRequested) return;
  const std::string question = "กำลังนำเข้าข้อมูลอยู่ ต้องการปิดโปรแกรมหรือไม่?";
  bool yes;
  if (ConfirmHook) {
    yes = ConfirmHook(question);
  } else {
    const bool busyCursor = CursorBusy;
    SetBusyCursor(false);
    yes = QMessageBox::question(this, windowTitle(), Q(question), QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
    SetBusyCursor(busyCursor);
  }
  // The work stops at its next pending-events call; the window closes when the handler has ended.
  if (yes) CloseRequested = true;
}

void TJHCISConvertWindow::cxButton3Click() {
  RunHandler([this] { ConvertForm->ListUnits(); });
}

void TJHCISConvertWindow::cxButton4Click() {
  RunHandler([this] {
    if (CheckBeforeRun()) ConvertForm->RunImport();
  });
}

void TJHCISConvertWindow::CheckButtonClick() {
  RunHandler([this] {
    SetBusyCursor(true);
    const TCheckReport report = RunCheck(CheckRequestFromView(*this));
    SetBusyCursor(false);
    for (const std::string& line : report.TextLines()) AppendLogLine(line);
  });
}

bool TJHCISConvertWindow::CheckBeforeRun() {
  SetBusyCursor(true);
  const TCheckReport report = RunCheck(CheckRequestFromView(*this));
  SetBusyCursor(false);
  // An unknown unit is the run's own message ("หน่วยงานที่เลือกมีรหัสไม่ถูกต้อง"); it writes nothing.
  std::string blocking;
  for (const TCheckFinding& f : report.Findings)
    if (f.Level == TFindingLevel::Blocking && f.Kind != "unknown_unit") blocking += "\n- " + f.Message;
  if (!blocking.empty()) {
    AppendLogLine("Check connection");
    for (const std::string& line : report.TextLines()) AppendLogLine(line);
    ShowErrorMessage("ตรวจสอบแล้วพบปัญหา จึงยังไม่ได้นำเข้าข้อมูลใด ๆ:" + blocking);
    return false;
  }
  if (report.RowsToDelete() == 0) return true;
  std::string question = "การลบข้อมูลเก่าก่อนนำเข้าจะลบ:";
  for (const std::string& line : report.DeletionLines()) question += "\n- " + line;
  question += "\n\nลบข้อมูลเหล่านี้และเริ่มนำเข้าหรือไม่?";
  if (ConfirmHook) return ConfirmHook(question);
  return QMessageBox::question(this, windowTitle(), Q(question), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TJHCISConvertWindow::cxButton2Click() {
  RunHandler([this] { ConvertForm->cxButton2Click(); });
}

void TJHCISConvertWindow::RunHandler(const std::function<void()>& work) {
  if (InHandler) return;
  InHandler = true;
  cxButton3->setEnabled(false);
  cxButton4->setEnabled(false);
  CheckButton->setEnabled(false);
  std::string error;
  try {
    work();
  } catch (const TRunAborted&) {
  } catch (const std::exception& e) {
    error = DisplayText(e.what());
    if (error.empty()) error = "Error";
  } catch (...) {
    error = "Unknown error";
  }
  SetBusyCursor(false);
  InHandler = false;
  cxButton3->setEnabled(true);
  cxButton4->setEnabled(true);
  CheckButton->setEnabled(true);
  if (CloseRequested) {
    close();
    return;
  }
  if (!error.empty()) ShowErrorMessage(error);
}

void TJHCISConvertWindow::ShowErrorMessage(const std::string& text) {
  if (MessageHook) {
    MessageHook(text);
    return;
  }
  QMessageBox::critical(this, windowTitle(), Q(text));
}

// ---- ConsoleView -------------------------------------------------------------------------

void TJHCISConvertWindow::AppendLogLine(const std::string& text) {
  Memo1->appendPlainText(Q(text));
  QScrollBar* bar = Memo1->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TJHCISConvertWindow::SetStatusText(const std::string& text) { StatusLabel->setText(Q(text)); }

void TJHCISConvertWindow::SetProgressMax(int max) {
  Max = max;
  // A bar of range 0..0 would show Qt's busy animation; an empty run shows an empty bar.
  Pg->setRange(0, std::max(max, 1));
  Pg->setValue(std::clamp(Position, 0, Pg->maximum()));
}

void TJHCISConvertWindow::SetProgressPosition(int position) {
  Position = position;
  Pg->setValue(std::clamp(position, 0, Pg->maximum()));
}

void TJHCISConvertWindow::ShowInfoMessage(const std::string& text) {
  if (MessageHook) {
    MessageHook(text);
    return;
  }
  const bool busyCursor = CursorBusy;
  SetBusyCursor(false);
  QMessageBox::information(this, windowTitle(), Q(text));
  SetBusyCursor(busyCursor);
}

void TJHCISConvertWindow::ProcessPendingEvents() {
  QCoreApplication::processEvents();
  if (InHandler && CloseRequested) throw TRunAborted{};
}

void TJHCISConvertWindow::SetBusyCursor(bool on) {
  if (on == CursorBusy) return;
  CursorBusy = on;
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

bool TJHCISConvertWindow::IsOptionChecked(const std::string& boxName) const {
  const QCheckBox* box = findChild<QCheckBox*>(Q(boxName));
  return box && box->isChecked();
}

void TJHCISConvertWindow::SetUnitChoices(const std::vector<std::string>& entries) {
  HospcodeNameCombobox->clear();
  QStringList items;
  for (const auto& e : entries) items << Q(e);
  HospcodeNameCombobox->addItems(items);
}

bool TJHCISConvertWindow::SelectFirstUnit() {
  if (HospcodeNameCombobox->count() == 0) return false;
  HospcodeNameCombobox->setCurrentIndex(0);
  return true;
}

std::string TJHCISConvertWindow::ChosenUnitText() const { return S(HospcodeNameCombobox->currentText()); }

ConnectionSettings TJHCISConvertWindow::ReadSettings(const TConnectionBoxes& b) {
  ConnectionSettings s;
  s.Host = S(b.Host->text().trimmed());  // "host" or "host:port"
  s.Port = 0;
  s.Database = S(b.Database->text());
  s.User = S(b.User->text());
  s.Password = S(b.Password->text());
  s.Protocol = S(b.Protocol->currentText());
  return s;
}

ConnectionSettings TJHCISConvertWindow::SourceSettings() const { return ReadSettings(Source); }
ConnectionSettings TJHCISConvertWindow::TargetSettings() const { return ReadSettings(Target); }

}  // namespace jz
