// Not a check: the window's half of `scripts/bench --window`. Runs every step of the
// migration once through the real window (offscreen), as a user would: list the units,
// choose the bench unit, tick every step, press start. Prints one line
//   window_run <seconds from the press to "Done."> <the summary table's total seconds>
// Environment (set by scripts/bench): JZ_BENCH_HOST (host:port), JZ_BENCH_USER,
// JZ_BENCH_SOURCE_DB, JZ_BENCH_TARGET_DB, JZ_BENCH_UNIT, JZ_SOURCE_PASSWORD, JZ_TARGET_PASSWORD.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "WindowTestSupport.h"
#include "console/RunSteps.h"
#include "console/window/JHCISConvertWindow.h"

namespace jz {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(WindowBench, DISABLED_RunEveryStep) {
  if (Env("JZ_BENCH_UNIT").empty()) GTEST_SKIP() << "JZ_BENCH_UNIT names no unit";
  test::EnsureApplication();
  TJHCISConvertWindow w;
  w.Form().StartAutoUpdate = nullptr;
  if (!Env("JZ_BENCH_REPORT_PARENT").empty()) w.ReportParent = Env("JZ_BENCH_REPORT_PARENT");
  std::vector<std::string> messages;
  w.MessageHook = [&](const std::string& m) { messages.push_back(m); };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  auto fill = [&](const QString& prefix, const std::string& database, const std::string& passwordVariable) {
    w.findChild<QLineEdit*>(prefix + "HostEdit")->setText(QString::fromStdString(Env("JZ_BENCH_HOST")));
    w.findChild<QLineEdit*>(prefix + "DatabaseEdit")->setText(QString::fromStdString(database));
    w.findChild<QLineEdit*>(prefix + "UserEdit")->setText(QString::fromStdString(Env("JZ_BENCH_USER")));
    w.findChild<QLineEdit*>(prefix + "PasswordEdit")
        ->setText(QString::fromStdString(Env(passwordVariable.c_str())));
  };
  fill("JHCIS", Env("JZ_BENCH_SOURCE_DB"), "JZ_SOURCE_PASSWORD");
  fill("Zarvo", Env("JZ_BENCH_TARGET_DB"), "JZ_TARGET_PASSWORD");

  QTest::mouseClick(w.findChild<QPushButton*>("cxButton3"), Qt::LeftButton);
  ASSERT_TRUE(messages.empty()) << messages.front();
  QComboBox* units = w.findChild<QComboBox*>("HospcodeNameCombobox");
  const int unit = units->findText(QString::fromStdString(Env("JZ_BENCH_UNIT")), Qt::MatchStartsWith);
  ASSERT_GE(unit, 0) << "the unit is not listed";
  units->setCurrentIndex(unit);
  // Every step, as `--steps all` on the command line.
  for (const TRunStep& step : RunSteps()) w.findChild<QCheckBox*>(step.BoxName)->setChecked(true);

  const auto start = std::chrono::steady_clock::now();
  QTest::mouseClick(w.findChild<QPushButton*>("cxButton4"), Qt::LeftButton);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(messages, std::vector<std::string>{"Done."});

  // The summary table's "Total" line ends with the seconds of all steps.
  double summarySeconds = 0;
  std::istringstream log(w.findChild<QPlainTextEdit*>("Memo1")->toPlainText().toStdString());
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("Total ", 0) != 0) continue;
    summarySeconds = std::atof(line.substr(line.find_last_of(' ') + 1).c_str());
  }
  std::printf("window_run %.3f %.2f\n", seconds, summarySeconds);
  std::fflush(stdout);
}

}  // namespace
}  // namespace jz
