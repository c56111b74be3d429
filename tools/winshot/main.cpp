// winshot: saves the image of one X window as a PNG.
//   winshot WINDOW-ID OUT.png      (the id as xwininfo prints it, e.g. 0x200007)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: winshot WINDOW-ID OUT.png\n";
    return 1;
  }
  QGuiApplication app(argc, argv);
  const WId id = std::stoull(argv[1], nullptr, 0);
  const QPixmap image = QGuiApplication::primaryScreen()->grabWindow(id);
  if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::cerr << "winshot: no image of window " << argv[1] << "\n";
    return 2;
  }
  return 0;
}
