#include "console/window/JHCISConvertWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "console/Check.h"
#include "console/Report.h"
#include "console/RunSteps.h"
#include "gateway/Protocols.h"
#include "gateway/Thai.h"
#include "gateway/Version.h"
#include "platform/Platform.h"

#ifdef JZ_HAVE_UPDATE
#include "update/ZarvoNewVersionAutoUpdateThreadUnit.h"
#endif

namespace jz {

namespace {

// Thrown out of ProcessPendingEvents when the user stopped the run or chose to close the
// window during it. It is not a std::exception, so the row guards of the importers let it
// pass; the importer loops commit what was written on the way out.
struct TRunAborted {};

std::string JoinTitles(const std::vector<std::string>& titles) {
  std::string s;
  for (const auto& t : titles) s += (s.empty() ? "" : ", ") + t;
  return s.empty() ? std::string("none") : s;
}

QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// The boxes of the panel at the right of the option group; the run's importer boxes
// fill the rest of the group, the first five (basic data and visits) under "Step 1".
const std::set<std::string> RunOptionNames = {"Limit500PersonCheck", "HNFromPidCheckBox",
                                              "ShowProcessCheckBox", "ClearOldDataCheck"};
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
  // Enter on a focused button presses it, as Space does.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(true);
  FlushTimer = new QTimer(this);
  FlushTimer->setSingleShot(true);
  connect(FlushTimer, &QTimer::timeout, this, &TJHCISConvertWindow::FlushView);
  SinceFlush.start();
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
//
// On a small screen the run log gives way first (down to a few lines); the groups above it
// keep their height. Wider, the unit chooser, the progress bar and the log take the room.

void TJHCISConvertWindow::BuildWindow() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header =
      new QLabel(QString::fromUtf8("JHCIS2Zarvo Data converter  (ห้าม import เข้าฐานข้อมูล โรงพยาบาล !!!)"));
  header->setObjectName("HeaderLabel");
  header->setTextFormat(Qt::PlainText);
  header->setContentsMargins(10, 2, 10, 2);
  header->setStyleSheet("QLabel#HeaderLabel { background-color: #1d3f6e; color: white; font-weight: bold; }");
  QFont headerFont = font();
  headerFont.setBold(true);
  headerFont.setPointSize(headerFont.pointSize() + 2);
  header->setFont(headerFont);
  header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  outer->addWidget(header);

  auto* tabs = new QTabWidget;
  tabs->setObjectName("PageControl1");
  tabs->setDocumentMode(true);
  auto* page = new QWidget;
  page->setObjectName("JHCISConvertTab");
  tabs->addTab(page, "JHCIS Convert");
  outer->addWidget(tabs, 1);

  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(6, 2, 6, 2);
  pageLayout->setSpacing(2);

  auto* connections = new QHBoxLayout;
  Source = BuildConnectionGroup("JHCIS DB Connection", "JHCIS", DefaultSourceSettings());
  Target = BuildConnectionGroup("Zarvo PCU DB Connection", "Zarvo", DefaultTargetSettings());
  Source.Group->setObjectName("JHCISConnectionGroup");
  Target.Group->setObjectName("ZarvoConnectionGroup");
  connections->addWidget(Source.Group, 1);
  connections->addWidget(Target.Group, 1);
  pageLayout->addLayout(connections);

  pageLayout->addWidget(BuildUnitGroup());
  pageLayout->addWidget(BuildOptionGroup());

  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Four lines at least: the last lines of a run stay readable on the smallest screen.
  Memo1->setMinimumHeight(Memo1->fontMetrics().lineSpacing() * 4 + 2 * Memo1->frameWidth() + 4);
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
  b.Group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  b.Grid = new QGridLayout(b.Group);
  b.Grid->setContentsMargins(8, 2, 8, 3);
  b.Grid->setVerticalSpacing(1);
  b.Grid->setHorizontalSpacing(6);
  auto edit = [&](const char* name, const std::string& value) {
    auto* e = new QLineEdit(Q(value));
    e->setObjectName(prefix + name);
    // Enter in a connection box lists the units with the settings as typed.
    connect(e, &QLineEdit::returnPressed, this,
            [this, e] { RunHandler(e, false, [this] { ConvertForm->ListUnits(); }); });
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
  for (const std::string& p : OfferedProtocols()) b.Protocol->addItem(Q(p));
  b.Protocol->setCurrentText(Q(defaults.Protocol));
  b.Protocol->installEventFilter(this);
  for (const auto& [caption, box] : {std::pair<const char*, QWidget*>{"Host", b.Host},
                                     {"Database", b.Database},
                                     {"User", b.User},
                                     {"Password", b.Password},
                                     {"Protocol", b.Protocol}}) {
    auto* label = new QLabel(caption);
    label->setBuddy(box);
    b.Pairs.push_back({label, box});
  }
  ArrangeConnectionBoxes(b, 2);
  return b;
}

void TJHCISConvertWindow::ArrangeConnectionBoxes(TConnectionBoxes& b, int perRow) {
  for (const auto& [label, box] : b.Pairs) {
    b.Grid->removeWidget(label);
    b.Grid->removeWidget(box);
  }
  for (size_t i = 0; i < b.Pairs.size(); ++i) {
    const int row = static_cast<int>(i) / perRow, column = 2 * (static_cast<int>(i) % perRow);
    b.Grid->addWidget(b.Pairs[i].first, row, column);
    b.Grid->addWidget(b.Pairs[i].second, row, column + 1);
  }
  for (int c = 0; c < 6; ++c) b.Grid->setColumnStretch(c, c % 2 == 1 && c < 2 * perRow ? 1 : 0);
}

void TJHCISConvertWindow::ArrangeForHeight(bool compact) {
  // Compact: the connection boxes in two rows, the unit group in one and the Step 2 boxes in
  // five, for a short, wide screen.
  ArrangeConnectionBoxes(Source, compact ? 3 : 2);
  ArrangeConnectionBoxes(Target, compact ? 3 : 2);
  ArrangeTableBoxes(compact ? 5 : 8);
  ArrangeUnitGroup(compact);
  // Each group, the page and the tab control have a layout of their own: let the new sizes
  // travel up to the window's layout, one level per round.
  for (int level = 0; level < 8; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (layout()) layout()->activate();
}

QWidget* TJHCISConvertWindow::BuildUnitGroup() {
  auto* group = new QGroupBox(QString::fromUtf8("ระบุหน่วยที่ต้องการ นำเข้าข้อมูล"));
  group->setObjectName("UnitGroup");
  group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  UnitGrid = new QGridLayout(group);
  UnitGrid->setContentsMargins(8, 2, 8, 3);
  UnitGrid->setVerticalSpacing(2);

  HospcodeNameCombobox = new QComboBox;
  HospcodeNameCombobox->setObjectName("HospcodeNameCombobox");
  HospcodeNameCombobox->setEditable(false);
  // The box grows with the window; its list is as wide as the longest unit name.
  HospcodeNameCombobox->setMinimumContentsLength(28);
  HospcodeNameCombobox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  HospcodeNameCombobox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  cxButton3 = new QPushButton(QString::fromUtf8("แสดงหน่วยงาน"));
  cxButton3->setObjectName("cxButton3");
  connect(cxButton3, &QPushButton::clicked, this, &TJHCISConvertWindow::cxButton3Click);
  // The check before writing sits under the unit list's button: it checks the chosen unit.
  CheckButton = new QPushButton(QString::fromUtf8("ตรวจสอบ"));
  CheckButton->setObjectName("CheckButton");
  connect(CheckButton, &QPushButton::clicked, this, &TJHCISConvertWindow::CheckButtonClick);

  StatusLabel = new QLabel("--");
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setTextFormat(Qt::PlainText);
  // Wide enough for "Processing ... 123456/123456"; a fixed width spares a new layout per text.
  StatusLabel->setFixedSize(StatusLabel->fontMetrics().horizontalAdvance("Processing ... 000000/000000") + 8,
                            StatusLabel->sizeHint().height());

  Pg = new QProgressBar;
  Pg->setObjectName("Pg");
  Pg->setRange(0, Max);
  Pg->setValue(0);
  Pg->setMinimumWidth(120);

  ArrangeUnitGroup(false);
  return group;
}

void TJHCISConvertWindow::ArrangeUnitGroup(bool oneRow) {
  for (QWidget* w :
       {static_cast<QWidget*>(HospcodeNameCombobox), static_cast<QWidget*>(cxButton3),
        static_cast<QWidget*>(CheckButton), static_cast<QWidget*>(StatusLabel), static_cast<QWidget*>(Pg)})
    UnitGrid->removeWidget(w);
  if (oneRow) {
    UnitGrid->addWidget(HospcodeNameCombobox, 0, 0);
    UnitGrid->addWidget(cxButton3, 0, 1);
    UnitGrid->addWidget(CheckButton, 0, 2);
    UnitGrid->addWidget(StatusLabel, 0, 3);
    UnitGrid->addWidget(Pg, 0, 4);
  } else {
    // The chooser and its button on the first row, the status text, progress bar and the check
    // below: a unit's long name stays whole in a window of the opening width.
    UnitGrid->addWidget(HospcodeNameCombobox, 0, 0, 1, 3);
    UnitGrid->addWidget(cxButton3, 0, 3);
    UnitGrid->addWidget(StatusLabel, 1, 0);
    UnitGrid->addWidget(Pg, 1, 1, 1, 2);
    UnitGrid->addWidget(CheckButton, 1, 3);
  }
  const int stretch[2][5] = {{0, 1, 0, 0, 0}, {4, 0, 0, 0, 1}};
  for (int c = 0; c < 5; ++c) UnitGrid->setColumnStretch(c, stretch[oneRow][c]);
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
  group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(8, 1, 8, 3);
  grid->setVerticalSpacing(0);

  auto boldLabel = [&](const char* text) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
  };

  auto* step1 = new QVBoxLayout;
  step1->setSpacing(0);
  Step2Grid = new QGridLayout;
  Step2Grid->setVerticalSpacing(0);
  Step2Grid->setHorizontalSpacing(10);
  auto* runOptions = new QVBoxLayout;
  runOptions->setSpacing(0);

  for (const TOptionBox& box : OptionBoxes()) {
    QCheckBox* check = OptionBox(box);
    if (RunOptionNames.count(box.Name)) {
      runOptions->addWidget(check);
      continue;
    }
    TableBoxes.push_back(check);
    connect(check, &QCheckBox::toggled, this, &TJHCISConvertWindow::UpdateSelectAll);
    if (Step1Names.count(box.Name)) step1->addWidget(check);
    else
      Step2Boxes.push_back(check);
  }
  step1->addStretch(1);
  ArrangeTableBoxes(8);

  // Ticks or unticks every table box that can be ticked, beside the "Step 2" heading.
  SelectAllCheck = new QCheckBox(QString::fromUtf8("เลือกทั้งหมด"));
  SelectAllCheck->setObjectName("SelectAllCheck");
  QFont selectAllFont = SelectAllCheck->font();
  selectAllFont.setBold(true);
  SelectAllCheck->setFont(selectAllFont);
  connect(SelectAllCheck, &QCheckBox::clicked, this, &TJHCISConvertWindow::SelectAllClicked);
  UpdateSelectAll();
  auto* step2Heading = new QHBoxLayout;
  step2Heading->addWidget(boldLabel("Step 2"));
  step2Heading->addStretch(1);
  step2Heading->addWidget(SelectAllCheck);

  auto* runPanel = new QFrame;
  runPanel->setObjectName("RunPanel");
  runPanel->setFrameShape(QFrame::StyledPanel);
  runPanel->setLayout(runOptions);
  runOptions->setContentsMargins(6, 3, 6, 4);
  runOptions->addStretch(1);
  cxButton4 = new QPushButton(QString::fromUtf8("เริ่มนำเข้า"));
  cxButton4->setObjectName("cxButton4");
  cxButton4->setMinimumHeight(30);
  QFont big = cxButton4->font();
  big.setBold(true);
  cxButton4->setFont(big);
  connect(cxButton4, &QPushButton::clicked, this, &TJHCISConvertWindow::cxButton4Click);
  StopButton = new QPushButton(QString::fromUtf8("หยุด"));
  StopButton->setObjectName("StopButton");
  StopButton->setMinimumHeight(30);
  StopButton->setEnabled(false);
  StopButton->setToolTip(QString::fromUtf8("หยุดหลังแถวที่กำลังนำเข้า ข้อมูลที่นำเข้าแล้วยังอยู่"));
  connect(StopButton, &QPushButton::clicked, this, &TJHCISConvertWindow::StopButtonClick);
  // Room on this row for more run buttons beside the start button.
  auto* runButtons = new QHBoxLayout;
  runButtons->setSpacing(4);
  runButtons->addWidget(cxButton4, 2);
  runButtons->addWidget(StopButton, 1);
  runOptions->addLayout(runButtons);
  // After a run: where its report was written, and a button that opens the folder.
  ReportPathLabel = new QLabel;
  ReportPathLabel->setObjectName("ReportPathLabel");
  ReportPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ReportPathLabel->setVisible(false);
  ReportButton = new QPushButton(QString::fromUtf8("เปิดรายงาน"));
  ReportButton->setObjectName("ReportButton");
  ReportButton->setVisible(false);
  connect(ReportButton, &QPushButton::clicked, this, &TJHCISConvertWindow::ReportButtonClick);
  runOptions->addWidget(ReportPathLabel);
  runOptions->addWidget(ReportButton);

  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::VLine);
  separator->setFrameShadow(QFrame::Sunken);

  grid->addWidget(boldLabel("Step 1"), 0, 0);
  grid->addLayout(step1, 1, 0);
  grid->addWidget(separator, 0, 1, 2, 1);
  grid->addLayout(step2Heading, 0, 2);
  grid->addLayout(Step2Grid, 1, 2);
  grid->addWidget(runPanel, 0, 3, 2, 1);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(1, 1);
  return group;
}

void TJHCISConvertWindow::ArrangeTableBoxes(int rows) {
  for (QCheckBox* box : Step2Boxes) Step2Grid->removeWidget(box);
  for (size_t i = 0; i < Step2Boxes.size(); ++i)
    Step2Grid->addWidget(Step2Boxes[i], static_cast<int>(i) % rows, static_cast<int>(i) / rows);
  for (int r = 0; r < Step2Grid->rowCount(); ++r) Step2Grid->setRowStretch(r, r < rows ? 0 : 1);
}

void TJHCISConvertWindow::UpdateSelectAll() {
  if (!SelectAllCheck) return;
  int enabled = 0, ticked = 0;
  for (QCheckBox* b : TableBoxes) {
    if (!b->isEnabled()) continue;
    ++enabled;
    if (b->isChecked()) ++ticked;
  }
  SelectAllCheck->setCheckState(ticked == 0         ? Qt::Unchecked
                                : ticked == enabled ? Qt::Checked
                                                    : Qt::PartiallyChecked);
}

void TJHCISConvertWindow::SelectAllClicked() {
  // A click ticks every enabled table box unless all of them are ticked already; then it unticks them.
  bool allTicked = true;
  for (QCheckBox* b : TableBoxes)
    if (b->isEnabled() && !b->isChecked()) allTicked = false;
  for (QCheckBox* b : TableBoxes)
    if (b->isEnabled()) b->setChecked(!allTicked);
  UpdateSelectAll();
}

// ---- start-up, buttons and closing --------------------------------------------------------

void TJHCISConvertWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (Shown) return;
  Shown = true;
  if (QScreen* s = screen()) FitToScreen(s->availableGeometry());
  FormShow();
}

void TJHCISConvertWindow::FitToScreen(const QRect& available) {
  // The frame as the system draws it once the window is shown; until then an allowance.
  QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                 frameGeometry().right() - geometry().right(),
                 frameGeometry().bottom() - geometry().bottom());
  frame = QMargins(std::max(frame.left(), AssumedFrame.left()), std::max(frame.top(), AssumedFrame.top()),
                   std::max(frame.right(), AssumedFrame.right()),
                   std::max(frame.bottom(), AssumedFrame.bottom()));
  const QSize room(available.width() - frame.left() - frame.right(),
                   available.height() - frame.top() - frame.bottom());
  // Short of height, the boxes take fewer rows and more columns where the width allows.
  ArrangeForHeight(false);
  if (minimumSizeHint().height() > room.height()) {
    ArrangeForHeight(true);
    if (minimumSizeHint().width() > room.width()) ArrangeForHeight(false);
  }
  const QSize size = QSize(781, 712).boundedTo(room).expandedTo(minimumSizeHint());
  resize(size);
  QRect outerRect(QPoint(0, 0), QSize(size.width() + frame.left() + frame.right(),
                                      size.height() + frame.top() + frame.bottom()));
  outerRect.moveCenter(available.center());
  // Too big for the screen, the window keeps its title bar (to move it by) on the screen.
  outerRect.moveTop(std::max(outerRect.top(), available.top()));
  outerRect.moveLeft(std::max(outerRect.left(), available.left()));
  move(outerRect.topLeft());
}

void TJHCISConvertWindow::FormShow() {
  try {
    ConvertForm->FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(DisplayText(e.what()));
  }
}

std::vector<std::string> TJHCISConvertWindow::StepsNotDone() const {
  std::vector<std::string> titles;
  const TJHCISConvertForm& form = *ConvertForm;
  const std::string& running = form.RunningImporter();
  for (const TRunStep& step : RunSteps()) {
    if (!IsOptionChecked(step.BoxName)) continue;
    bool done = true;
    for (const TStepImporter& importer : step.Importers) {
      const bool ran = std::any_of(form.RunStats().begin(), form.RunStats().end(),
                                   [&](const TImportStats& s) { return s.Importer == importer.Routine; });
      if (!ran || running == importer.Routine) done = false;
    }
    if (!done) titles.push_back(step.Title);
  }
  return titles;
}

std::string TJHCISConvertWindow::StopLine() const {
  return "Stopped by the user. What was written stays; steps not done: " + JoinTitles(StepsNotDone()) + ".";
}

void TJHCISConvertWindow::closeEvent(QCloseEvent* event) {
  if (!InHandler) {
    FlushView();
    event->accept();
    return;
  }
  event->ignore();
  if (CloseRequested) return;
  std::string question = "กำลังนำเข้าข้อมูลอยู่ ต้องการปิดโปรแกรมหรือไม่?";
  if (ConvertForm->Running())
    question +=
        "\n\nClosing stops the run after the row in progress. What is written stays; steps not done: " +
        JoinTitles(StepsNotDone()) + ".";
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
  // The work stops at its next pending-events call, committing what it wrote; the window
  // closes when the handler has ended.
  if (yes) {
    CloseRequested = true;
    ConvertForm->RequestStop();
  }
}

bool TJHCISConvertWindow::eventFilter(QObject* watched, QEvent* event) {
  // Enter in a protocol list does what Enter does in the other connection boxes.
  if (event->type() == QEvent::KeyPress && (watched == Source.Protocol || watched == Target.Protocol)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      RunHandler(static_cast<QWidget*>(watched), false, [this] { ConvertForm->ListUnits(); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TJHCISConvertWindow::cxButton3Click() {
  RunHandler(cxButton3, false, [this] { ConvertForm->ListUnits(); });
}

void TJHCISConvertWindow::cxButton4Click() {
  if (InHandler) return;
  RunLog.clear();
  LastCheck.reset();
  KeepingRunLog = true;
  bool started = false;
  RunHandler(cxButton4, true, [this, &started] {
    if (!CheckBeforeRun()) return;
    started = true;
    ConvertForm->RunImport();
  });
  if (started && !ConvertForm->LastRun().Outcome.empty()) WriteRunReport();
  KeepingRunLog = false;
}

void TJHCISConvertWindow::WriteRunReport() {
  const TRunResult& result = ConvertForm->LastRun();
  if (result.Outcome != "done")
    for (const std::string& line : SummaryTableLines(ConvertForm->RunStats()))
      AppendLogLineOfKind(TLogKind::Summary, line);
  TRunReport report = ReportOfRun(*ConvertForm, "jhcis2zarvo " + ProgramVersion());
  report.Check = LastCheck;
  try {
    const std::string parent = ReportParent.empty() ? DocumentsFolder() : ReportParent;
    const std::string folder = MakeReportFolder("", parent, report.UnitCode, result.Started);
    AppendLogLine("Report: " + folder);
    report.LogLines = RunLog;
    WriteReportFolder(report, folder);
    LastReportFolder = folder;
    ReportPathLabel->setText(Q(folder));
    ReportPathLabel->setToolTip(Q(folder));
    ReportPathLabel->setVisible(true);
    ReportButton->setToolTip(Q(folder));
    ReportButton->setVisible(true);
  } catch (const std::exception& e) {
    AppendLogLine(std::string("The report was not written: ") + e.what());
  }
  FlushView();
}

void TJHCISConvertWindow::ReportButtonClick() {
  if (!LastReportFolder.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(Q(LastReportFolder)));
}

void TJHCISConvertWindow::CheckButtonClick() {
  RunHandler(CheckButton, false, [this] {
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
  LastCheck = report;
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
  RunHandler(nullptr, false, [this] { ConvertForm->cxButton2Click(); });
}

void TJHCISConvertWindow::StopButtonClick() {
  if (InHandler && ConvertForm->Running()) ConvertForm->RequestStop();
}

void TJHCISConvertWindow::SetButtonsForWork(bool busy, bool isRun) {
  cxButton3->setEnabled(!busy);
  cxButton4->setEnabled(!busy);
  CheckButton->setEnabled(!busy);
  StopButton->setEnabled(busy && isRun);
}

void TJHCISConvertWindow::RunHandler(QWidget* origin, bool isRun, const std::function<void()>& work) {
  if (InHandler) return;
  InHandler = true;
  SetButtonsForWork(true, isRun);
  std::string error;
  bool stopped = false;
  try {
    work();
  } catch (const TRunAborted&) {
    stopped = true;
  } catch (const std::exception& e) {
    error = DisplayText(e.what());
    if (error.empty()) error = "Error";
  } catch (...) {
    error = "Unknown error";
  }
  if (isRun && ConvertForm->StopRequested() && (stopped || !error.empty())) {
    stopped = true;
    error.clear();
  }
  SetBusyCursor(false);
  if (stopped) {
    AppendLogLine(StopLine());
  } else if (!error.empty()) {
    // The log keeps the error beside the run's other lines, with where the run was.
    if (isRun) {
      const std::string& importer = ConvertForm->RunningImporter();
      AppendLogLine("The run stopped with an error" +
                    (importer.empty() ? "" : " in " + ImporterTitle(importer)) + ": " + error);
      AppendLogLine("What was written stays; steps not done: " + JoinTitles(StepsNotDone()) + ".");
    } else {
      AppendLogLine("Error: " + error);
    }
  }
  if (stopped || !error.empty()) {
    SetStatusText("--");
    SetProgressPosition(0);
  }
  FlushView();
  InHandler = false;
  SetButtonsForWork(false, false);
  if (origin && origin->isEnabled() && origin->isVisible()) origin->setFocus(Qt::OtherFocusReason);
  if (CloseRequested) {
    close();
    return;
  }
  if (!error.empty()) ShowErrorMessage(error);
}

void TJHCISConvertWindow::ShowErrorMessage(const std::string& text) {
  FlushView();
  if (MessageHook) {
    MessageHook(text);
    return;
  }
  QMessageBox::critical(this, windowTitle(), Q(text));
}

// ---- ConsoleView -------------------------------------------------------------------------

void TJHCISConvertWindow::ViewChanged() {
  const qint64 since = SinceFlush.elapsed();
  if (since >= PaintIntervalMs) {
    FlushView();
  } else if (!FlushTimer->isActive()) {
    FlushTimer->start(static_cast<int>(PaintIntervalMs - since));
  }
}

void TJHCISConvertWindow::FlushView() {
  FlushTimer->stop();
  SinceFlush.restart();
  if (!PendingLines.isEmpty()) {
    // One append for all the lines since the last showing; the log follows its end unless
    // the user has scrolled up to read.
    QScrollBar* bar = Memo1->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    Memo1->appendPlainText(PendingLines.join(QChar('\n')));
    PendingLines.clear();
    if (atEnd) bar->setValue(bar->maximum());
  }
  if (StatusChanged) {
    StatusLabel->setText(PendingStatus);
    StatusChanged = false;
  }
  if (ProgressChanged) {
    // A bar of range 0..0 would show Qt's busy animation; an empty run shows an empty bar.
    Pg->setRange(0, std::max(Max, 1));
    Pg->setValue(std::clamp(Position, 0, Pg->maximum()));
    ProgressChanged = false;
  }
}

void TJHCISConvertWindow::AppendLogLine(const std::string& text) {
  if (KeepingRunLog) RunLog.push_back(text);
  PendingLines << Q(text);
  ViewChanged();
}

void TJHCISConvertWindow::SetStatusText(const std::string& text) {
  PendingStatus = Q(text);
  StatusChanged = true;
  ViewChanged();
}

void TJHCISConvertWindow::SetWaitStatus(const std::string& text) {
  // Called on the watchdog's thread: the label is set on the window's own thread.
  QMetaObject::invokeMethod(
      this, [this, status = Q(text)] { StatusLabel->setText(status); }, Qt::QueuedConnection);
}

void TJHCISConvertWindow::SetProgressMax(int max) {
  Max = max;
  ProgressChanged = true;
  LoopEndPending = false;
  ViewChanged();
}

void TJHCISConvertWindow::SetProgressPosition(int position) {
  Position = position;
  ProgressChanged = true;
  LoopEndPending = false;
  // Each loop ends with its figures on the screen: an empty loop at once, another one when
  // its last row's work is done (the pending-events call after it).
  if (position == Max && Max == 0) FlushView();
  else if (position == Max)
    LoopEndPending = true;
  ViewChanged();
}

void TJHCISConvertWindow::ShowInfoMessage(const std::string& text) {
  FlushView();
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
  // Input, timers and the window system's own paint requests are handled for every row;
  // what the run shows is painted only when FlushView has brought it up to date.
  if (LoopEndPending) {
    LoopEndPending = false;
    FlushView();
  }
  QCoreApplication::processEvents();
  const bool stopAsked = CloseRequested || (ConvertForm->Running() && ConvertForm->StopRequested());
  if (InHandler && stopAsked) throw TRunAborted{};
}

void TJHCISConvertWindow::SetBusyCursor(bool on) {
  if (on == CursorBusy) return;
  CursorBusy = on;
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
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
  // The list shows whole names even where the box is narrower.
  int widest = 0;
  for (const QString& item : items)
    widest = std::max(widest, HospcodeNameCombobox->fontMetrics().horizontalAdvance(item));
  HospcodeNameCombobox->view()->setMinimumWidth(widest + 40);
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
