// jhcis2zarvo: the migration's window.
#include <QApplication>
#include <cstring>
#include <iostream>

#include "console/window/JHCISConvertWindow.h"
#include "gateway/Version.h"

int main(int argc, char** argv) {
  // Answered before the window system starts, so it works without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << jz::VersionText("jhcis2zarvo");
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("jhcis2zarvo");
  QApplication::setApplicationVersion(QString::fromStdString(jz::ProgramVersion()));
  QApplication::setFont(jz::WindowFont());
  jz::TJHCISConvertWindow window;
  window.show();
  return QApplication::exec();
}
