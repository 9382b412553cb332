// A window with a text field for the real paste test. It reports on standard output and takes commands
// on standard input, one per line:
//   out: "ready <window id>" once its window is active, "text <field text>" at each change,
//        "copied", "cleared", "focused button", "focused field", "clipboard <length> <first 40
//        characters>", "forms <format> <length> <hash> ..." as answers
//   in:  "copy <text>" (puts the text on the clipboard, as a user would), "copy-rich <bytes>" (formatted
//        text and an image of that many bytes), "clear", "focus-button", "focus-field", "clipboard"
//        (reads the clipboard's text), "forms" (reads its HTML, image and text); end of input quits
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Paste target");
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton("A button", &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(button);
    window.resize(400, 120);

    QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) { say("text " + text); });

    auto run = [&](const QString& command) {
        if (command.startsWith("copy ")) {
            QGuiApplication::clipboard()->setText(command.mid(5));
            say("copied");
        } else if (command.startsWith("copy-rich ")) {
            auto* data = new QMimeData();
            data->setHtml("<p>Some <b>formatted</b> words</p>");
            data->setText("Some formatted words");
            QByteArray image(command.mid(10).toInt(), '\0');
            for (qsizetype i = 0; i < image.size(); ++i) {
                image[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
            }
            data->setData("image/png", image);
            QGuiApplication::clipboard()->setMimeData(data);
            say("copied");
        } else if (command == "forms") {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            QString line = "forms";
            for (const QString& format :
                 {QString("text/html"), QString("image/png"), QString("text/plain")}) {
                const QByteArray bytes = data != nullptr ? data->data(format) : QByteArray();
                line += QString(" %1 %2 %3")
                            .arg(format)
                            .arg(bytes.size())
                            .arg(QString::fromLatin1(
                                QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12)));
            }
            say(line);
        } else if (command == "clear") {
            field->clear();
            say("cleared");
        } else if (command == "focus-button") {
            button->setFocus();
            say("focused button");
        } else if (command == "focus-field") {
            field->setFocus();
            say("focused field");
        } else if (command == "clipboard") {
            const QString text = QGuiApplication::clipboard()->text();
            say(QString("clipboard %1 %2").arg(text.size()).arg(text.left(40)));
        }
    };
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            run(QString::fromStdString(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
    });

    window.show();
    field->setFocus();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (window.isActiveWindow()) {
            ready.stop();
            say(QString("ready %1").arg(window.winId()));
        }
    });
    ready.start(20);
    return app.exec();
}
