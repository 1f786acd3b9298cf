// Not a check: renders the window to the file named by JZ_SCREENSHOT for a look by eye
// (scripts/screenshot). With the private MariaDB reachable the window shows a demo
// listing and a short run; otherwise the fresh window. JZ_SCREENSHOT_TASKBAR (screen
// pixels) takes a taskbar's height off the bottom of the screen the window opens on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "WindowTestSupport.h"
#include "console/window/JHCISConvertWindow.h"
#include "support/TestDatabase.h"

namespace jz {
namespace {

TEST(WindowScreenshot, DISABLED_Render) {
  const char* path = std::getenv("JZ_SCREENSHOT");
  if (!path || !*path) GTEST_SKIP() << "JZ_SCREENSHOT names no file";
  test::EnsureApplication();
  TJHCISConvertWindow w;
  // Clearing the hook keeps showing the window from handing the target settings to an auto-update
  // service; WindowTest shows that the first show calls it.
  w.Form().StartAutoUpdate = nullptr;
  std::vector<std::string> messages;
  w.MessageHook = [&](const std::string& m) { messages.push_back(m); };
  w.show();
  // The screen is taken after show(), so the room is measured on the screen where the window
  // actually opened.
  QScreen* screen = w.screen();
  QRect available = screen->availableGeometry();
  // The variable is in screen pixels and the available geometry is in the window's pixels, so it
  // is divided by the device pixel ratio and rounded up: 50 at 125 % takes 40 off the bottom. A
  // non-numeric value parses as 0 and takes nothing off.
  if (const char* taskbar = std::getenv("JZ_SCREENSHOT_TASKBAR"))
    available.setBottom(available.bottom() -
                        static_cast<int>(std::ceil(std::atoi(taskbar) / screen->devicePixelRatio())));
  w.FitToScreen(available);

  // Building the database pair throws when the server cannot be reached; the catch leaves db
  // empty, and the picture then shows the fresh window.
  std::unique_ptr<test::TTestDatabases> db;
  try {
    db = std::make_unique<test::TTestDatabases>();
  } catch (const std::exception& e) {
    std::cout << "no demo listing, the private server is not reachable: " << e.what() << "\n";
  }
  if (db) {
    const char* villages[][2] = {{"01020301", "บ้านหนองบัว"},
                                 {"01020302", "บ้านโนนสะอาด"},
                                 {"01020303", "บ้านดอนตะโก"},
                                 {"01020304", "บ้านหนองแสง"}};
    // villno is the last digit of the village code: "01020303"[7] - '0' gives 3.
    for (const auto& v : villages)
      db->Source.Execute(
          "insert into village (pcucode, villcode, villno, villname) values (?, ?, ?, ?)",
          {TValue("07712"), TValue(v[0]), TValue(int64_t(v[0][7] - '0')), TValue(test::Tis(v[1]))});
    // One hospcode row for 07712 gives the listing exactly one unit, matching the villages'
    // pcucode.
    db->Target.Execute("insert into hospcode (hospcode, name) values (?, ?)",
                       {TValue("07712"), TValue(test::Tis("โรงพยาบาลส่งเสริมสุขภาพตำบลบ้านหนองบัว ตำบลหนองบัว"))});
    auto fill = [&](const QString& prefix, const ConnectionSettings& s) {
      // The host box carries host:port as one text, because the window reads the host as typed and
      // leaves the port at 0.
      const std::string host = s.Host + ":" + std::to_string(s.Port);
      w.findChild<QLineEdit*>(prefix + "HostEdit")->setText(QString::fromStdString(host));
      w.findChild<QLineEdit*>(prefix + "DatabaseEdit")->setText(QString::fromStdString(s.Database));
      w.findChild<QLineEdit*>(prefix + "UserEdit")->setText(QString::fromStdString(s.User));
      w.findChild<QLineEdit*>(prefix + "PasswordEdit")->setText(QString::fromStdString(s.Password));
    };
    fill("JHCIS", db->SourceSettings());
    fill("Zarvo", db->TargetSettings());
    // Listing connects and fills the unit chooser. Only the village step is then ticked, which
    // keeps the demo run short.
    QTest::mouseClick(w.findChild<QPushButton*>("cxButton3"), Qt::LeftButton);
    w.findChild<QCheckBox*>("VillageCheckBox")->setChecked(true);
    QTest::mouseClick(w.findChild<QPushButton*>("cxButton4"), Qt::LeftButton);
    // MessageHook collected the messages instead of showing them, so they are printed here to make
    // a refused login or a failed run visible in the output.
    for (const auto& m : messages) std::cout << "message: " << m << "\n";
  }
  // Five rounds of events and 50 ms waits let pending layout and paint events settle before the
  // window is grabbed.
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(50);
  }
  // grab() renders at the device pixel ratio, so the picture's size can differ from width() x
  // height(). The line below prints both sizes.
  const QPixmap picture = w.grab();
  ASSERT_TRUE(picture.save(QString::fromLocal8Bit(path), "PNG")) << path;
  std::cout << "wrote " << path << ": the window " << w.width() << "x" << w.height() << " ("
            << picture.width() << "x" << picture.height() << " screen pixels at "
            << screen->devicePixelRatio() << "), room " << available.width() << "x" << available.height()
            << " of the screen " << screen->geometry().width() << "x" << screen->geometry().height() << "\n";
}

}  // namespace
}  // namespace jz
