// Saves a picture of one X window as the screen shows it, for the end-to-end runs' screenshots:
//
//   orvane-grab-window <window id> <file.png>
//
// The window id is decimal or 0x-hexadecimal, as xdotool prints it.
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvane-grab-window <window id> <file.png>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    bool ok = false;
    const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!ok || screen == nullptr) {
        std::fprintf(stderr, "orvane-grab-window: no window %s or no screen\n", argv[1]);
        return 2;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "orvane-grab-window: could not save %s\n", argv[2]);
        return 1;
    }
    return 0;
}
