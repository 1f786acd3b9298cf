/*
 * Builds the window tests' single QApplication once per process, using the offscreen platform when
 * no display is named, and applies the window font.
 */
#include "WindowTestSupport.h"

#include <QApplication>
#include <cstdlib>

#include "console/window/JHCISConvertWindow.h"

namespace jz::test {

void EnsureApplication() {
  if (QApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // These are static because QApplication keeps references to argc and argv for its whole
  // lifetime.
  static int argc = 1;
  static char name[] = "test_window";
  static char* argv[] = {name, nullptr};
  auto* app = new QApplication(argc, argv);  // never deleted: widgets of static lifetime may outlive main
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(WindowFont());
  (void)app;
}

}  // namespace jz::test
