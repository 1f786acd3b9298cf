// jhcis2zarvo: the migration's window.
#include <QApplication>

#include "console/window/JHCISConvertWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("jhcis2zarvo");
  QApplication::setApplicationVersion("8.0");
  QApplication::setFont(jz::WindowFont());
  jz::TJHCISConvertWindow window;
  window.show();
  return QApplication::exec();
}
