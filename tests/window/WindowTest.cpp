// The main window: its widget tree and defaults, and the buttons driving the migration
// against the private MariaDB (listing, a short run, refused logins, closing during a run).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOption>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <chrono>

#include "WindowTestSupport.h"
#include "console/window/JHCISConvertWindow.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

// Each test gets a fresh window: auto-update is off, reports go under gtest's temporary directory,
// and every message is recorded. The three vectors are filled together, so index i of each one
// describes the i-th message.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureApplication();
    W = std::make_unique<TJHCISConvertWindow>();
    W->Form().StartAutoUpdate = nullptr;  // no update service in tests
    // With report folders under the temporary directory, a run writes nothing into the working
    // tree. ListingAndAShortRun also removes the folder it checks.
    W->ReportParent = ::testing::TempDir();
    W->MessageHook = [this](const std::string& text) {
      Messages.push_back(text);
      // This is sampled at the moment of the message and is true if either the list button or the
      // start button was enabled. A test can then tell whether the buttons were still disabled
      // when "Done." was shown.
      ButtonsEnabledAtMessage.push_back(Button("cxButton3")->isEnabled() || Button("cxButton4")->isEnabled());
      // TimerFired is set by a zero-delay timer queued by a test. Its value at message time shows
      // whether the run processed pending events before reporting.
      TimerFiredAtMessage.push_back(TimerFired);
    };
  }

  // Uses EXPECT rather than ASSERT, so a missing widget records a failure but still returns null.
  // A caller that dereferences the result must check it with ASSERT_NE itself, as the widget-tree
  // test does.
  template <class T>
  T* Find(const char* name) {
    T* w = W->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
  QLineEdit* Edit(const std::string& name) { return Find<QLineEdit>(name.c_str()); }
  // An empty memo gives no lines rather than one empty line, because splitting an empty QString
  // yields a single empty element.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const QString all = Find<QPlainTextEdit>("Memo1")->toPlainText();
    if (all.isEmpty()) return lines;
    for (const QString& l : all.split('\n')) lines.push_back(l.toStdString());
    return lines;
  }
  // Compares whole lines exactly; a substring of a line does not count.
  bool Logged(const std::string& line) {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }

  // Both connection groups pointed at a database pair, the host box carrying host:port.
  void UseDatabases(const test::TTestDatabases& db, const std::string& targetPassword = "") {
    // An empty password argument keeps the settings' own password. Only the target's password can
    // be overridden, which is how the refused-login test sends a wrong one.
    auto fill = [&](const std::string& prefix, const ConnectionSettings& s, const std::string& password) {
      Edit(prefix + "HostEdit")->setText(QString::fromStdString(s.Host + ":" + std::to_string(s.Port)));
      Edit(prefix + "DatabaseEdit")->setText(QString::fromStdString(s.Database));
      Edit(prefix + "UserEdit")->setText(QString::fromStdString(s.User));
      Edit(prefix + "PasswordEdit")
          ->setText(QString::fromStdString(password.empty() ? s.Password : password));
    };
    fill("JHCIS", db.SourceSettings(), "");
    fill("Zarvo", db.TargetSettings(), targetPassword);
  }

  std::unique_ptr<TJHCISConvertWindow> W;
  std::vector<std::string> Messages;
  std::vector<bool> ButtonsEnabledAtMessage, TimerFiredAtMessage;
  bool TimerFired = false;
};

// ---- the widget tree ------------------------------------------------------------------------

TEST_F(WindowTest, WidgetTreeHasTheNamesCaptionsAndDefaultsOfTheWindow) {
  // The window is shown first because isVisible() is false for every child of a hidden window,
  // which would fail the Visible column of the button and option cases.
  W->show();
  EXPECT_EQ(W->windowTitle().toStdString(), "JHCIS Data migration version 8.0");
  // 781 x 712 is the opening size; the fit test expects the same size on a 1920 x 1080 screen.
  EXPECT_EQ(W->size(), QSize(781, 712)) << "the layout must fit the window's client area";
  EXPECT_FALSE(W->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(W->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Find<QLabel>("HeaderLabel")->text().toStdString(),
            "JHCIS2Zarvo Data converter  (ห้าม import เข้าฐานข้อมูล โรงพยาบาล !!!)");
  QTabWidget* tabs = Find<QTabWidget>("PageControl1");
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0).toStdString(), "JHCIS Convert");

  // Labels are matched by text among all QLabel descendants of the group. Order does not matter,
  // and other labels may be present.
  struct GroupCase {
    const char* Name;
    const char* Title;
    std::vector<const char*> Labels;
  } groups[] = {
      {"JHCISConnectionGroup", "JHCIS DB Connection", {"Host", "Database", "User", "Password", "Protocol"}},
      {"ZarvoConnectionGroup",
       "Zarvo PCU DB Connection",
       {"Host", "Database", "User", "Password", "Protocol"}},
      {"UnitGroup", "ระบุหน่วยที่ต้องการ นำเข้าข้อมูล", {"--"}},
      {"OptionGroup", "เลือก Table ที่ต้องการนำเข้า", {"Step 1", "Step 2"}},
  };
  for (const auto& g : groups) {
    QGroupBox* box = Find<QGroupBox>(g.Name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title().toStdString(), g.Title);
    QStringList texts;
    for (QLabel* l : box->findChildren<QLabel*>()) texts << l->text();
    for (const char* label : g.Labels)
      EXPECT_TRUE(texts.contains(QString::fromUtf8(label))) << g.Name << ": " << label;
  }

  // The masked edits start with DefaultPassword(); the check at 316 makes sure that value is not
  // empty, so the comparison is not trivially met.
  struct EditCase {
    const char* Name;
    std::string Text;
    bool Masked;
  } edits[] = {
      {"JHCISHostEdit", "127.0.0.1", false}, {"JHCISDatabaseEdit", "jhcisdb", false},
      {"JHCISUserEdit", "sa", false},        {"JHCISPasswordEdit", DefaultPassword(), true},
      {"ZarvoHostEdit", "127.0.0.1", false}, {"ZarvoDatabaseEdit", "zarvo_pcu", false},
      {"ZarvoUserEdit", "sa", false},        {"ZarvoPasswordEdit", DefaultPassword(), true},
  };
  for (const auto& e : edits) {
    QLineEdit* edit = Edit(e.Name);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), e.Text) << e.Name;
    EXPECT_EQ(edit->echoMode() == QLineEdit::Password, e.Masked) << e.Name;
    if (e.Masked) {
      // The masking character comes from the style, so the hint is queried with an option
      // initialised from this edit.
      QStyleOptionFrame option;
      option.initFrom(edit);
      EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, edit), '*')
          << e.Name;
    }
  }
  EXPECT_FALSE(DefaultPassword().empty()) << "the program settings give the default password";

  // Both protocol choosers are read-only lists with the same four entries, and mysql-4.1 is
  // selected.
  for (const char* name : {"JHCISProtocolEdit", "ZarvoProtocolEdit"}) {
    QComboBox* combo = Find<QComboBox>(name);
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable()) << name;
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items, QStringList({"mysql-4.1", "postgresql-7.2", "mssql", "sqlite-3"})) << name;
    EXPECT_EQ(combo->currentText().toStdString(), "mysql-4.1") << name;
  }

  // cxButton2 exists but is hidden. The stop button is shown but disabled until a run starts.
  struct ButtonCase {
    const char* Name;
    const char* Caption;
    bool Visible;
    bool Enabled;
  } buttons[] = {{"cxButton3", "แสดงหน่วยงาน", true, true},
                 {"cxButton4", "เริ่มนำเข้า", true, true},
                 {"cxButton2", "Show epi", false, true},
                 {"StopButton", "หยุด", true, false}};  // enabled only while a run goes on
  for (const auto& b : buttons) {
    QPushButton* button = Button(b.Name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), b.Caption) << b.Name;
    EXPECT_EQ(button->isVisible(), b.Visible) << b.Name;
    EXPECT_EQ(button->isEnabled(), b.Enabled) << b.Name;
  }
  // A fresh window has no units listed, placeholder status and time texts, an empty bar, and an
  // empty read-only log with its scroll bar always shown.
  EXPECT_EQ(Find<QComboBox>("HospcodeNameCombobox")->count(), 0);
  EXPECT_EQ(Find<QLabel>("StatusLabel")->text().toStdString(), "--");
  EXPECT_EQ(Find<QLabel>("TimePanel")->text().toStdString(), "---");
  EXPECT_EQ(Find<QProgressBar>("Pg")->value(), 0);
  QPlainTextEdit* memo = Find<QPlainTextEdit>("Memo1");
  EXPECT_TRUE(memo->toPlainText().isEmpty());
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  struct BoxCase {
    const char* Name;
    const char* Caption;
    bool Checked;
    bool Enabled;
  } boxes[] = {
      {"BasicDataCheckBox", "ข้อมูลพื้นฐาน", false, true},
      {"VisitCheck", "Visit", false, true},
      {"DrugCheck", "รายการยา Drug", true, false},
      {"DiagCheck", "Diag วินิจฉัยโรค", true, false},
      {"OpitemreceCheck", "ประวัติการใช้ยา", true, false},
      {"VillageCheckBox", "หมู่บ้าน", false, true},
      {"HouseCheckBox", "บ้าน", false, true},
      {"PersonCheckBox", "ประชากร person", false, true},
      {"SchoolCheckBox", "โรงเรียน/นักเรียน", false, true},
      {"TempleCheckBox", "วัด/พระ", false, true},
      {"StoreCheckBox", "ทะเบียนร้านค้า", false, true},
      {"OrganizationCheckBox", "Organization", false, true},
      {"ClubCheckBox", "Club", false, false},
      {"WomenCheck", "แฟ้ม Women", false, true},
      {"Person2PatientCheck", "Person -> Patient", false, false},
      {"PerTypeCheckBox", "Per_type", false, false},
      {"DeathCheckBox", "ทะเบียนเสียชีวิต", false, true},
      {"PersonVillageDutyCheck", "ตำแหน่งในชุมชน", false, true},
      {"PersonBehaviorCheck", "พฤติกรรมสุขภาพ", false, true},
      {"CheckChronic", "โรคเรื้อรัง", false, true},
      {"PersonDeformedCheck", "ความพิการ", false, true},
      {"PersonRiskCheck", "ภาวะเสี่ยง", false, true},
      {"DevelopCheck", "พัฒนาการ", false, true},
      {"FamilyNoCheck", "ลำดับครอบครัว", false, true},
      {"ANCCheck", "ANC ฝากครรภ์-คลอด", false, true},
      {"WBCCheck", "WBC เด็ก", false, true},
      {"NutritionCheckBox", "โภชนาการ", false, true},
      {"R506CheckBox", "R506", false, true},
      {"EPICheck", "EPI วัคซีน", false, true},
      {"Limit500PersonCheck", "Limit 100 person", false, false},
      {"HNFromPidCheckBox", "ใช้ PID เดิม เป็น HN", true, true},
      {"ShowProcessCheckBox", "Show Process", false, false},
      {"ClearOldDataCheck", "ลบข้อมูลเก่าก่อนนำเข้า", true, true},
  };
  QGroupBox* options = Find<QGroupBox>("OptionGroup");
  // The option boxes and the select-all box, nothing else.
  EXPECT_EQ(W->findChildren<QCheckBox*>().size(), std::size(boxes) + 1);
  // The select-all box is searched inside OptionGroup, so a box of that name elsewhere would not
  // count.
  QCheckBox* selectAll = options->findChild<QCheckBox*>("SelectAllCheck");
  ASSERT_NE(selectAll, nullptr);
  EXPECT_EQ(selectAll->text().toStdString(), "เลือกทั้งหมด");
  EXPECT_EQ(selectAll->checkState(), Qt::Unchecked)
      << "the ticked Step 1 boxes are disabled: they do not count";
  // Beyond the widget's own state, IsOptionChecked must agree with the box. This is the window's
  // reading, and a run uses it to decide which steps to do.
  for (const auto& b : boxes) {
    QCheckBox* box = options->findChild<QCheckBox*>(b.Name);
    ASSERT_NE(box, nullptr) << b.Name;
    EXPECT_EQ(box->text().toStdString(), b.Caption) << b.Name;
    EXPECT_EQ(box->isChecked(), b.Checked) << b.Name;
    EXPECT_EQ(box->isEnabled(), b.Enabled) << b.Name;
    EXPECT_TRUE(box->isVisible()) << b.Name;
    EXPECT_EQ(W->IsOptionChecked(b.Name), b.Checked) << b.Name;
  }
  // The run options and the start button share the panel at the right of the group.
  QWidget* runPanel = Find<QWidget>("RunPanel");
  // Each run option and both run buttons must be a descendant of RunPanel, not merely of the
  // window.
  for (const char* name : {"Limit500PersonCheck", "HNFromPidCheckBox", "ShowProcessCheckBox",
                           "ClearOldDataCheck", "cxButton4", "StopButton"})
    EXPECT_NE(runPanel->findChild<QWidget*>(name), nullptr) << name;
}

// Searches every label, button and group title. Any text with a character in the Thai block U+0E00
// to U+0E7F must resolve, through QFontInfo, to a family that supports the Thai writing system.
TEST_F(WindowTest, ThaiCaptionsAreDrawnInAThaiCapableFont) {
  W->show();
  auto hasThai = [](const QString& s) {
    for (QChar c : s)
      if (c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F) return true;
    return false;
  };
  int checked = 0;
  auto check = [&](QWidget* w, const QString& text) {
    if (!hasThai(text)) return;
    // QFontInfo gives the family actually used after font matching, not the requested one, so a
    // fallback to a font without Thai shows up here.
    const QString family = QFontInfo(w->font()).family();
    EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Thai))
        << w->objectName().toStdString() << " uses " << family.toStdString();
    ++checked;
  };
  for (QLabel* l : W->findChildren<QLabel*>()) check(l, l->text());
  for (QAbstractButton* b : W->findChildren<QAbstractButton*>()) check(b, b->text());
  for (QGroupBox* g : W->findChildren<QGroupBox*>()) check(g, g->title());
  // At least 25 Thai texts must be checked, so the test cannot pass with nothing matched.
  EXPECT_GE(checked, 25);
}

// Without show(): the settings are read from the boxes as they stand, with no connection made.
TEST_F(WindowTest, SettingsAreReadFromTheBoxesAsTyped) {
  Edit("JHCISHostEdit")->setText("db.example:3307");
  Edit("JHCISDatabaseEdit")->setText("other_jhcis");
  Edit("ZarvoUserEdit")->setText("zarvo");
  Edit("ZarvoPasswordEdit")->setText("s3cret");
  Find<QComboBox>("ZarvoProtocolEdit")->setCurrentText("sqlite-3");
  const ConnectionSettings source = W->SourceSettings(), target = W->TargetSettings();
  // "db.example:3307" stays whole in Host and Port stays 0; the port is not split out of the text.
  EXPECT_EQ(source.Host, "db.example:3307");
  EXPECT_EQ(source.Port, 0);
  EXPECT_EQ(source.Database, "other_jhcis");
  EXPECT_EQ(source.Protocol, "mysql-4.1");
  EXPECT_EQ(target.User, "zarvo");
  EXPECT_EQ(target.Password, "s3cret");
  EXPECT_EQ(target.Protocol, "sqlite-3");
  // Untouched boxes keep their defaults, so the target's database is still zarvo_pcu.
  EXPECT_EQ(target.Database, "zarvo_pcu");

  // FormShow hands the target settings, as then typed, to the auto-update hook, once.
  std::vector<ConnectionSettings> started;
  // The hook is set only now, so it sees the texts typed above. Show, hide and show again must
  // still call it once, on the first show only.
  W->Form().StartAutoUpdate = [&](const ConnectionSettings& s) { started.push_back(s); };
  W->show();
  W->hide();
  W->show();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].User, "zarvo");
  EXPECT_EQ(started[0].Protocol, "sqlite-3");
  // Handing the settings to the hook does not open the target connection.
  EXPECT_FALSE(W->Form().ZConnection1.Connected());
}

// ---- painting, fitting the screen, keyboard and ticking -----------------------------------

// Counts the paint events of the widgets that show a run.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  // Returning false lets every event through, so counting never changes what the widget paints.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

TEST_F(WindowTest, ARunPaintsAtMostEveryHundredMillisecondsButHandlesEventsEveryRow) {
  W->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
  // Waits out the first showing so its paints are not counted against the run.
  QTest::qWait(200);  // the first showing is painted and done with
  QPlainTextEdit* memo = Find<QPlainTextEdit>("Memo1");
  QLabel* status = Find<QLabel>("StatusLabel");
  QProgressBar* pg = Find<QProgressBar>("Pg");
  TPaintCounter memoPaints, statusPaints, barPaints;
  // A QPlainTextEdit paints on its viewport, so the counter goes on the viewport rather than the
  // edit itself.
  memo->viewport()->installEventFilter(&memoPaints);
  status->installEventFilter(&statusPaints);
  pg->installEventFilter(&barPaints);
  int logUpdates = 0;
  // contentsChanged fires whenever the text reaches the log document, so it counts the log updates
  // shown during the loop.
  QObject::connect(memo->document(), &QTextDocument::contentsChanged, [&] { ++logUpdates; });

  TFieldDef field;
  field.Name = "n";
  field.Type = TFieldType::Integer;
  // 400 integer rows drive the loop without any database.
  TMemTable rows({field});
  const int count = 400;
  for (int i = 1; i <= count; ++i) {
    rows.Append();
    rows["n"] = TValue(int64_t(i));
    rows.Post();
  }
  int timersHandled = 0;
  const auto start = std::chrono::steady_clock::now();
  // The cursor form: a new status text, a progress step and a log line on every row.
  W->Form().ForEachRow(rows, TProgressForm::Cursor, TErrorForm::RowGuard, [&](int n) {
    W->Form().Log("row " + std::to_string(n));
    // A zero-delay timer per row is counted only when the loop processes events. At least count -
    // 1 must fire, because the last row's timer may still be pending when the loop returns.
    QTimer::singleShot(0, [&] { ++timersHandled; });
    // Sleeping 1 ms per row makes the loop last at least 400 ms, long enough for the paint
    // interval to bound the updates.
    QThread::usleep(1000);
  });
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Allows one update per paint interval plus three. For example, 450 ms at a 100 ms interval
  // gives 4 + 3 = 7.
  const int allowed = static_cast<int>(ms / TJHCISConvertWindow::PaintIntervalMs) + 3;

  EXPECT_GE(timersHandled, count - 1) << "pending events are processed after every row";
  EXPECT_LE(logUpdates, allowed) << "log updates in " << ms << " ms";
  EXPECT_GE(logUpdates, 2) << "the log is shown during the run, not only at its end";
  // The memo's viewport, the status label and the bar are each held to the same bound.
  for (const auto& [name, counter] :
       {std::pair{"Memo1", &memoPaints}, {"StatusLabel", &statusPaints}, {"Pg", &barPaints}})
    EXPECT_LE(counter->Paints, allowed)
        << name << " painted " << counter->Paints << " times in " << ms << " ms";
  // The end of the loop is shown at once, every line of it.
  EXPECT_EQ(status->text().toStdString(), "Processing ... 400/400");
  // Throttling limits painting, not content: the bar ends at 400 and, below, all 400 log lines are
  // kept in order.
  EXPECT_EQ(pg->value(), count);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), size_t(count));
  EXPECT_EQ(lines.front(), "row 1");
  EXPECT_EQ(lines.back(), "row 400");
}

TEST_F(WindowTest, TheWindowFitsTheUnitsScreensAndTheLogGivesWayFirst) {
  W->show();
  struct Case {
    const char* Screen;
    QRect Available;
    QSize Expected;  // the opening size when the screen allows it; empty: as large as fits
  } cases[] = {
      {"1920 x 1080", QRect(0, 0, 1920, 1040), QSize(781, 712)},
      {"1366 x 768 with a taskbar", QRect(0, 0, 1366, 700), QSize()},
      // 1366 x 718 free of a 50-pixel taskbar, in the window's pixels at 125 %.
      {"1366 x 768 with a taskbar at 125 %", QRect(0, 0, 1093, 574), QSize()},
  };
  // The outer rectangle is the window's position plus its size grown by AssumedFrame. Both that
  // rectangle and frameGeometry() must lie inside the available area.
  const QMargins frame = TJHCISConvertWindow::AssumedFrame;
  // A health-promoting hospital's name as long as they come.
  const std::string unit = "07712:โรงพยาบาลส่งเสริมสุขภาพตำบลบ้านโนนสะอาดพัฒนา";
  // The longest unit name is put in before fitting, so the width check on the unit chooser covers
  // the hardest case.
  W->SetUnitChoices({unit});
  ASSERT_TRUE(W->SelectFirstUnit());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Screen);
    W->FitToScreen(c.Available);
    // Activating the layout and processing events applies the new geometry before any widget is
    // measured.
    W->layout()->activate();
    QApplication::processEvents();
    // The whole window, with a title bar and borders as wide as Windows draws them, is on the screen.
    const QRect outer(W->pos(), W->size().grownBy(frame));
    EXPECT_TRUE(c.Available.contains(outer))
        << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    EXPECT_TRUE(c.Available.contains(W->frameGeometry()));
    // Every control is shown whole, inside the window, and none lies over another.
    std::vector<QWidget*> controls;
    for (QWidget* w : W->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      // Only leaf controls are collected. Group boxes and panels hold other controls, so including
      // them would make every overlap check fail.
      if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
          qobject_cast<QProgressBar*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QLabel*>(w) ||
          qobject_cast<QComboBox*>(w))
        controls.push_back(w);
    }
    // Requiring at least 60 controls keeps the checks below from passing on an empty or partly
    // hidden tree.
    EXPECT_GE(controls.size(), 60u);
    const QRect client = W->rect();
    for (QWidget* w : controls) {
      // Every rectangle is mapped into the window's coordinates so that controls from different
      // groups can be compared.
      const QRect r(w->mapTo(W.get(), QPoint(0, 0)), w->size());
      const std::string name = w->objectName().toStdString() + " " +
                               (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                                : qobject_cast<QLabel*>(w)        ? qobject_cast<QLabel*>(w)->text()
                                                                  : QString())
                                   .toStdString();
      EXPECT_TRUE(client.contains(r)) << name;
      // A control smaller than its minimum size hint is cut. A button must also reach its full
      // size hint, or part of its caption is lost.
      EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name << " is cut";
      EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name << " is cut";
      if (qobject_cast<QAbstractButton*>(w))
        EXPECT_GE(w->width(), w->sizeHint().width()) << name << ": its caption is cut";
      for (QWidget* other : controls) {
        // Comparing pointers checks each unordered pair once and skips a control against itself.
        if (other <= w) continue;
        const QRect o(other->mapTo(W.get(), QPoint(0, 0)), other->size());
        EXPECT_FALSE(r.intersects(o)) << name << " overlaps " << other->objectName().toStdString();
      }
    }
    QComboBox* units = Find<QComboBox>("HospcodeNameCombobox");
    // The chooser must be the width of the name's text plus 30 pixels, so the name is not cut.
    EXPECT_GE(units->width(), units->fontMetrics().horizontalAdvance(QString::fromStdString(unit)) + 30)
        << "the unit's name is cut";
    // The groups keep their height; the log takes what is left, and keeps a few lines.
    for (QGroupBox* g : W->findChildren<QGroupBox*>())
      EXPECT_EQ(g->height(), g->sizeHint().height()) << g->objectName().toStdString();
    QPlainTextEdit* memo = Find<QPlainTextEdit>("Memo1");
    // After the groups keep their size-hint height, the log must still show at least four lines of
    // its font.
    EXPECT_GE(memo->height(), memo->fontMetrics().lineSpacing() * 4) << "the log keeps a few lines";
  }
  // Wider, the unit chooser and the log widen with the window.
  W->FitToScreen(QRect(0, 0, 1920, 1040));
  // Resizing from the 781-pixel width to 1081 adds 300 pixels. At least 100 of them must go to the
  // unit chooser and 250 to the log.
  W->resize(781, W->height());
  W->layout()->activate();
  const int unitWidth = Find<QComboBox>("HospcodeNameCombobox")->width();
  const int logWidth = Find<QPlainTextEdit>("Memo1")->width();
  W->resize(1081, W->height());
  W->layout()->activate();
  EXPECT_GE(Find<QComboBox>("HospcodeNameCombobox")->width(), unitWidth + 100);
  EXPECT_GE(Find<QPlainTextEdit>("Memo1")->width(), logWidth + 250);
}

TEST_F(WindowTest, SelectAllTicksAndUnticksEveryEnabledTableBox) {
  W->show();
  QCheckBox* all = Find<QCheckBox>("SelectAllCheck");
  std::vector<QCheckBox*> enabledTables, fixed;
  // Splits the boxes into enabled table boxes, which select-all controls, and fixed boxes: the
  // disabled ones plus the four run options, which it must leave alone.
  for (const TOptionBox& b : OptionBoxes()) {
    QCheckBox* box = Find<QCheckBox>(b.Name);
    const std::string name = b.Name;
    const bool runOption = name == "ClearOldDataCheck" || name == "HNFromPidCheckBox" ||
                           name == "Limit500PersonCheck" || name == "ShowProcessCheckBox";
    (b.Enabled && !runOption ? enabledTables : fixed).push_back(box);
  }
  // 23 enabled table boxes. The run options HNFromPidCheckBox and ClearOldDataCheck are enabled
  // but are counted as fixed.
  ASSERT_EQ(enabledTables.size(), 23u);
  // The fixed boxes' states are taken before any click, so the check after the clicks shows that
  // select-all never touched them.
  std::vector<bool> fixedStates;
  for (QCheckBox* b : fixed) fixedStates.push_back(b->isChecked());
  auto states = [&] {
    std::vector<bool> v;
    for (QCheckBox* b : fixed) v.push_back(b->isChecked());
    return v;
  };

  // With one table ticked, select-all shows partly checked, and a click from that state ticks the
  // rest.
  Find<QCheckBox>("VillageCheckBox")->setChecked(true);  // some ticked: a click ticks the rest
  EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
  all->click();
  for (QCheckBox* b : enabledTables) EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
  EXPECT_EQ(all->checkState(), Qt::Checked);
  EXPECT_TRUE(W->IsOptionChecked("EPICheck"));
  // A second click goes from checked to unchecked and unticks every enabled table box.
  all->click();
  for (QCheckBox* b : enabledTables) EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
  EXPECT_EQ(all->checkState(), Qt::Unchecked);
  // Disabled boxes and the run options at the right keep their state.
  EXPECT_EQ(states(), fixedStates);
  // By keyboard too.
  all->setFocus();
  // Space on the focused select-all box acts like a click. From unchecked it ticks everything, so
  // WBCCheck is ticked.
  QTest::keyClick(all, Qt::Key_Space);
  EXPECT_TRUE(Find<QCheckBox>("WBCCheck")->isChecked());
}

// ---- the buttons against the private server ------------------------------------------------

class WindowRunTest : public WindowTest {
 protected:
  // Each run test gets its own database pair. The source has two villages of unit 07712, with
  // villno taken from the code's last digit ("01020302"[7] - '0' = 2). The target has one hospcode
  // row for that unit.
  void SetUp() override {
    WindowTest::SetUp();
    Db = std::make_unique<test::TTestDatabases>();
    for (const char* villcode : {"01020301", "01020302"})
      Db->Source.Execute("insert into village (pcucode, villcode, villno, villname) values (?, ?, ?, ?)",
                         {TValue("07712"), TValue(villcode), TValue(int64_t(villcode[7] - '0')),
                          TValue(test::Tis("บ้านทดสอบ"))});
    Db->Target.Execute(
        "insert into hospcode (hospcode, name, hosptype) values (?, ?, ?)",
        {TValue("07712"), TValue(test::Tis("สถานีอนามัยบ้านทดสอบ")), TValue(test::Tis("สถานีอนามัย"))});
    UseDatabases(*Db);
    // A run over rows left by an earlier run asks before clearing deletes them: yes, unless a
    // test answers itself.
    W->ConfirmHook = [](const std::string&) { return true; };
    // Shown only after the boxes are filled and the confirm hook is set, so the first show hands
    // complete settings on.
    W->show();
  }
  std::unique_ptr<test::TTestDatabases> Db;
};

TEST_F(WindowRunTest, ListingAndAShortRunThroughTheWindow) {
  Click("cxButton3");
  QComboBox* units = Find<QComboBox>("HospcodeNameCombobox");
  // The chooser lists each unit as code:name, and here it holds exactly the one unit.
  ASSERT_EQ(units->count(), 1);
  EXPECT_EQ(units->currentText().toStdString(), "07712:สถานีอนามัยบ้านทดสอบ");
  EXPECT_TRUE(Messages.empty());

  Find<QCheckBox>("VillageCheckBox")->click();
  ASSERT_TRUE(W->IsOptionChecked("VillageCheckBox"));
  QTimer::singleShot(0, [this] { TimerFired = true; });  // only a run that processes events fires it
  Click("cxButton4");

  ASSERT_EQ(Messages, std::vector<std::string>{"Done."});
  // Both buttons were disabled at the moment "Done." was reported, so the message comes before
  // they are enabled again.
  EXPECT_FALSE(ButtonsEnabledAtMessage[0]) << "both buttons are disabled while the run goes on";
  EXPECT_TRUE(TimerFiredAtMessage[0]) << "the run processes pending events";
  EXPECT_TRUE(Button("cxButton3")->isEnabled());
  EXPECT_TRUE(Button("cxButton4")->isEnabled());
  // No override cursor is left, so the busy cursor set for the run was restored.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(Logged("Check connection"));
  // The unit code is held quoted, as it would appear in an SQL in-list.
  EXPECT_EQ(W->Form().PcuCodeList, "'07712'");
  // The run's report folder: its path is shown and logged, the button that opens it appears.
  ASSERT_FALSE(W->LastReportFolder.empty());
  EXPECT_TRUE(Logged("Report: " + W->LastReportFolder));
  EXPECT_EQ(Find<QLabel>("ReportPathLabel")->text().toStdString(), W->LastReportFolder);
  EXPECT_FALSE(Find<QPushButton>("ReportButton")->isHidden());
  // summary.json records a done outcome, and run.log begins with the same first line as the
  // window's log.
  std::ifstream summary(W->LastReportFolder + "/summary.json");
  const std::string json((std::istreambuf_iterator<char>(summary)), {});
  EXPECT_NE(json.find("\"outcome\": \"done\""), std::string::npos) << json;
  std::ifstream runLog(W->LastReportFolder + "/run.log");
  std::string firstLine;
  std::getline(runLog, firstLine);
  EXPECT_EQ(firstLine, "Check connection");
  // Removed so repeated runs do not pile up report folders in the temporary directory.
  std::filesystem::remove_all(W->LastReportFolder);

  QProgressBar* pg = Find<QProgressBar>("Pg");
  // A step can log that it is not built yet. The bar then stays at 0; otherwise it covers the
  // unit's two villages.
  if (Logged("Skipped ImportVillages: not built yet")) {
    EXPECT_EQ(pg->value(), 0);
  } else {
    EXPECT_EQ(W->ProgressMax(), 2) << "one step per village of the unit";
    EXPECT_EQ(pg->maximum(), 2);
    EXPECT_EQ(pg->value(), 2);
  }
}

TEST_F(WindowRunTest, ProgressBarStatusAndLogFollowTheImporterLoop) {
  Click("cxButton3");  // connects
  ASSERT_TRUE(Messages.empty());
  TJHCISConvertForm& form = W->Form();
  // Queries the source connection opened by the listing.
  form.JHCISQuery1.Open("select villcode, villname from village where pcucode = ? order by villcode",
                        {TValue("07712")});
  QProgressBar* pg = Find<QProgressBar>("Pg");
  QLabel* status = Find<QLabel>("StatusLabel");
  std::vector<int> positions;
  form.ForEachRow(form.JHCISQuery1, TProgressForm::Cursor, TErrorForm::RowGuard, [&](int n) {
    // Sampled inside the body: the values 1 and 2 show that the position advances before the body
    // runs for each row.
    positions.push_back(W->ProgressPosition());
    form.Log(form.JHCISQuery1["villname"].AsString());  // TIS-620 data shown as Thai
  });
  EXPECT_EQ(positions, (std::vector<int>{1, 2}));
  // The loop's last row is on the screen as soon as the loop ends.
  EXPECT_EQ(status->text().toStdString(), "Processing ... 2/2");
  EXPECT_EQ(pg->maximum(), 2);
  EXPECT_EQ(pg->value(), 2);
  EXPECT_EQ(W->ProgressMax(), 2);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"บ้านทดสอบ", "บ้านทดสอบ"}));

  // An empty loop leaves an empty bar, not Qt's busy animation.
  form.JHCISQuery1.Open("select villcode from village where pcucode = ?", {TValue("99999")});
  // An empty query runs the body zero times.
  form.ForEachRow(form.JHCISQuery1, TProgressForm::Counted, TErrorForm::Unguarded, [](int) {});
  EXPECT_EQ(W->ProgressMax(), 0);
  EXPECT_EQ(pg->value(), 0);
  // QProgressBar shows a busy animation when its minimum equals its maximum. The window therefore
  // keeps a non-empty range with value 0, while ProgressMax reports 0.
  EXPECT_GT(pg->maximum(), pg->minimum());
}

// The same wrong target password goes through the list button and then the start button. Only the
// start button gets as far as logging "Check connection".
TEST_F(WindowRunTest, RefusedLoginIsReportedAndTheWindowStaysUsable) {
  struct Case {
    const char* Button;
    bool LogsCheckConnection;
  } cases[] = {{"cxButton3", false}, {"cxButton4", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Button);
    Messages.clear();
    // The memo is cleared each round, so Logged sees only this round's lines.
    Find<QPlainTextEdit>("Memo1")->clear();
    UseDatabases(*Db, "wrong-password");
    Click(c.Button);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("Access denied"), std::string::npos) << Messages[0];
    // The error text must carry the server's refusal but never the password that was sent.
    EXPECT_EQ(Messages[0].find("wrong-password"), std::string::npos) << "the password is never shown";
    EXPECT_TRUE(Button("cxButton3")->isEnabled());
    EXPECT_TRUE(Button("cxButton4")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Logged("Check connection"), c.LogsCheckConnection);
    EXPECT_FALSE(Logged("Done."));

    // Corrected, the same button works.
    Messages.clear();
    // Restoring the right password on the same window must list the unit again, so a failed login
    // leaves no stale state behind.
    UseDatabases(*Db);
    Click("cxButton3");
    EXPECT_TRUE(Messages.empty()) << (Messages.empty() ? "" : Messages[0]);
    EXPECT_EQ(Find<QComboBox>("HospcodeNameCombobox")->count(), 1);
  }
}

TEST_F(WindowRunTest, CheckButtonFillsTheLogAndWritesNothing) {
  Find<QCheckBox>("VillageCheckBox")->click();
  Click("cxButton3");
  Click("CheckButton");
  EXPECT_TRUE(Messages.empty()) << (Messages.empty() ? "" : Messages[0]);
  // Check names the unit and the ticked steps, and logs each planned schema change as info.
  EXPECT_TRUE(Logged("Check of unit 07712, steps: village"));
  EXPECT_TRUE(Logged("  [info] will add: the column village_id to the source table village"));
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 is a prefix test: the last line must begin with the count of blocking
  // findings.
  EXPECT_EQ(lines.back().rfind("Result: 0 blocking", 0), 0u) << lines.back();
  EXPECT_FALSE(Logged("Done."));
  // The column Check said it would add is still missing, so Check wrote nothing to the source.
  EXPECT_EQ(Db->SourceValue("select count(*) from information_schema.columns where table_schema = database() "
                            "and table_name = 'village' and column_name = 'village_id'")
                .AsInteger(),
            0);
}

TEST_F(WindowRunTest, StartChecksFirstAndAsksBeforeClearingDeletesRows) {
  Find<QCheckBox>("VillageCheckBox")->click();
  Click("cxButton3");
  // Blocking: the target lacks the death register the closing updates read.
  Db->Target.Execute("rename table person_death to person_death_gone");
  // With the death register renamed away, start must refuse before writing anything. The one
  // message names the missing table, and no village reaches the target.
  Click("cxButton4");
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("person_death"), std::string::npos) << Messages[0];
  EXPECT_FALSE(Logged("Done."));
  EXPECT_EQ(Db->TargetValue("select count(*) from village").AsInteger(), 0);
  // The table is restored so the rest of the test can get past the check.
  Db->Target.Execute("rename table person_death_gone to person_death");

  // Old villages in the target: the question names the count; declined, nothing is deleted.
  Db->Target.Execute("insert into village (village_id, village_name) values (1, 'a'), (2, 'b'), (3, 'c')");
  Messages.clear();
  std::vector<std::string> questions;
  // The comma expression records the question and then answers no.
  W->ConfirmHook = [&](const std::string& q) { return questions.push_back(q), false; };
  Click("cxButton4");
  ASSERT_EQ(questions.size(), 1u);
  // The question counts the three old rows. Declining writes nothing, deletes nothing and raises
  // no message.
  EXPECT_NE(questions[0].find("clearing will delete 3 row(s) of village"), std::string::npos) << questions[0];
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(Db->TargetValue("select count(*) from village").AsInteger(), 3);

  // Answering yes lets the run clear the old rows and finish with "Done.", adding exactly one more
  // question.
  W->ConfirmHook = [&](const std::string& q) { return questions.push_back(q), true; };
  Click("cxButton4");
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(Messages, std::vector<std::string>{"Done."});
}

// Declined, the run goes on to "Done." and the window stays open. Confirmed, the run stops, no
// "Done." is reported, and the window closes.
TEST_F(WindowRunTest, ClosingDuringARunAsksFirst) {
  struct Case {
    bool Confirm;
    bool ExpectDone;
    bool ExpectOpen;
  } cases[] = {{false, true, true}, {true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Confirm ? "confirmed" : "declined");
    // Shown again each round because the confirmed case closes the window.
    W->show();
    Messages.clear();
    Click("cxButton3");
    Find<QCheckBox>("VillageCheckBox")->setChecked(true);
    Find<QCheckBox>("PersonCheckBox")->setChecked(true);
    std::vector<std::string> questions;
    // The second round's run finds the first round's rows. That clearing question is answered yes
    // and not recorded, so questions holds only the close question.
    W->ConfirmHook = [&](const std::string& q) {
      // The second run finds the first one's rows: clearing them is asked first and agreed to.
      if (q.find("clearing will delete") != std::string::npos) return true;
      questions.push_back(q);
      return c.Confirm;
    };
    // Giving the window as the timer's context means the call is dropped if the window is
    // destroyed first.
    QTimer::singleShot(0, W.get(), [this] { W->close(); });  // arrives at the run's first pending events
    Click("cxButton4");
    ASSERT_EQ(questions.size(), 1u);
    // The question says what closing does: the run stops, what is written stays, and which steps are left.
    EXPECT_NE(questions[0].find("What is written stays; steps not done: Villages, Persons."),
              std::string::npos)
        << questions[0];
    EXPECT_EQ(std::find(Messages.begin(), Messages.end(), "Done.") != Messages.end(), c.ExpectDone);
    EXPECT_EQ(Logged("Stopped by the user. What was written stays; steps not done: Villages, Persons."),
              c.Confirm);
    EXPECT_EQ(W->isVisible(), c.ExpectOpen);
    // Either way, the window is no longer busy and the busy cursor is gone.
    EXPECT_FALSE(W->Busy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  // Idle, the window closes without a question.
  W->show();
  int asked = 0;
  // Any question asked here would be counted and declined, so asked == 0 shows that an idle window
  // closes without asking.
  W->ConfirmHook = [&](const std::string&) { return ++asked, false; };
  W->close();
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(W->isVisible());
}

// A run that fails part-way: the error goes into the log with where it happened, the status
// text and progress are reset, the buttons work again, and what was written stays.
TEST_F(WindowRunTest, AFailedRunSaysWhatHappenedInTheLogAndFreesTheButtons) {
  // Adds 28 more villages, 30 in all for the unit, so the refusal can come part-way through the
  // village loop.
  for (int v = 3; v <= 30; ++v)
    Db->Source.Execute("insert into village (pcucode, villcode, villno, villname) values (?, ?, ?, ?)",
                       {TValue("07712"), TValue("010203" + std::to_string(v)), TValue(int64_t(v)),
                        TValue(test::Tis("บ้านทดสอบ"))});
  // The target refuses the 27th village as a server would that went away.
  Db->Target.Execute(
      "create trigger jz_refuse_village before insert on village for each row begin "
      "if new.village_id = 27 then signal sqlstate '45000' set message_text = 'Lost connection to server'; "
      "end if; end");
  Click("cxButton3");
  Find<QCheckBox>("VillageCheckBox")->setChecked(true);
  Find<QCheckBox>("PersonCheckBox")->setChecked(true);
  // Only Villages and Persons are ticked, and both appear in the log's list of steps not done.
  QTest::mouseClick(Button("cxButton4"), Qt::LeftButton);

  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("Lost connection to server"), std::string::npos) << Messages[0];
  // The log names the step that failed and repeats the message shown to the user.
  EXPECT_TRUE(Logged("The run stopped with an error in Villages: " + Messages[0]));
  EXPECT_TRUE(Logged("What was written stays; steps not done: Villages, Persons."));
  EXPECT_FALSE(Logged("Done."));
  // The status text and bar go back to their fresh values, not to the failed loop's last row.
  EXPECT_EQ(Find<QLabel>("StatusLabel")->text().toStdString(), "--") << "not the status of the failed loop";
  EXPECT_EQ(Find<QProgressBar>("Pg")->value(), 0);
  EXPECT_TRUE(Button("cxButton3")->isEnabled());
  EXPECT_TRUE(Button("cxButton4")->isEnabled());
  EXPECT_FALSE(Button("StopButton")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The 26 villages written before the refused 27th stay in the target.
  EXPECT_EQ(Db->TargetValue("select count(*) from village").AsInteger(), 26);
}

// The stop button ends the run at the next row; what was written is committed and the log says so.
TEST_F(WindowRunTest, TheStopButtonEndsTheRunAtTheNextRow) {
  for (int v = 3; v <= 30; ++v)
    Db->Source.Execute("insert into village (pcucode, villcode, villno, villname) values (?, ?, ?, ?)",
                       {TValue("07712"), TValue("010203" + std::to_string(v)), TValue(int64_t(v)),
                        TValue(test::Tis("บ้านทดสอบ"))});
  Click("cxButton3");
  Find<QCheckBox>("VillageCheckBox")->setChecked(true);
  Find<QCheckBox>("HouseCheckBox")->setChecked(true);
  bool enabledDuringRun = false;
  int stoppedAt = -1;
  // A zero-interval timer fires whenever the run processes events, so it can press stop mid-loop.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // Pressed once the village loop has written ten rows.
    if (stoppedAt >= 0 || W->ProgressMax() != 30 || W->ProgressPosition() < 10) return;
    // The stop button's state is sampled at the press, proving it was enabled while the run went
    // on.
    enabledDuringRun = Button("StopButton")->isEnabled();
    stoppedAt = W->ProgressPosition();
    Button("StopButton")->click();
  });
  // Started before the click, because the click does not return until the run ends.
  watch.start(0);
  Click("cxButton4");
  watch.stop();

  // Pressed at position 10, the run ends at the next row with exactly 10 villages written and
  // kept.
  ASSERT_EQ(stoppedAt, 10);
  EXPECT_TRUE(enabledDuringRun);
  // A stop is logged, not reported as an error, so no message is raised.
  EXPECT_TRUE(Messages.empty()) << "a stop is no error: " << (Messages.empty() ? "" : Messages[0]);
  EXPECT_TRUE(Logged("Stopped by the user. What was written stays; steps not done: Villages, Houses."));
  EXPECT_EQ(Db->TargetValue("select count(*) from village").AsInteger(), 10);
  EXPECT_TRUE(Button("cxButton4")->isEnabled());
  EXPECT_FALSE(Button("StopButton")->isEnabled());
  EXPECT_EQ(Find<QLabel>("StatusLabel")->text().toStdString(), "--");

  // The next run starts afresh and runs through.
  Messages.clear();
  // The clearing default and the confirm hook's yes remove the 10 kept rows first, so the second
  // run ends with 30 villages, not 40.
  Click("cxButton4");
  EXPECT_EQ(Messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(Db->TargetValue("select count(*) from village").AsInteger(), 30);
}

TEST_F(WindowRunTest, EnterListsTheUnitsAndPressesTheFocusedButtonAndFocusComesBack) {
  // The window must be active for key clicks to reach the focused widget.
  W->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  struct Case {
    const char* Widget;
  } cases[] = {{"JHCISDatabaseEdit"}, {"ZarvoPasswordEdit"}, {"ZarvoProtocolEdit"}, {"cxButton3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Widget);
    QComboBox* units = Find<QComboBox>("HospcodeNameCombobox");
    // Emptied each round, so a count of 1 proves that this round's Enter listed the units.
    units->clear();
    QWidget* w = Find<QWidget>(c.Widget);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(units->count(), 1) << "Enter lists the units";
    EXPECT_TRUE(Messages.empty()) << (Messages.empty() ? "" : Messages[0]);
    // After listing, focus returns to the widget that had it.
    EXPECT_EQ(QApplication::focusWidget(), w);
  }
  // Enter on the focused start button runs the import; focus stays on the button, not on an option box.
  Find<QCheckBox>("VillageCheckBox")->setChecked(true);
  Button("cxButton4")->setFocus();
  // The keypad's Enter key on the focused start button runs the import, and focus stays on the
  // button.
  QTest::keyClick(Button("cxButton4"), Qt::Key_Enter);
  EXPECT_EQ(Messages, std::vector<std::string>{"Done."});
  EXPECT_EQ(QApplication::focusWidget(), Button("cxButton4"));
  // The two villages of the unit reach the target.
  EXPECT_EQ(Db->TargetValue("select count(*) from village").AsInteger(), 2);
}

}  // namespace
}  // namespace jz
