// The least a tray program does: a Qt application with one tray icon,
// until it is killed. The reference for the program's start to a visible
// icon.

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QPixmap picture(16, 16);
  picture.fill(QColor(0xE8, 0x73, 0x1A));
  QSystemTrayIcon icon{QIcon(picture)};
  icon.show();
  return application.exec();
}
