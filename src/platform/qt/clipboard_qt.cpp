#include "base/durations.hpp"
#include "platform/clipboard.hpp"
#include "platform/linux/selection_owner.hpp"
#include "platform/linux/selection_reader.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Qt's clipboard, which on X11 serves the CLIPBOARD selection from the event loop for as long as we own
// it, and offers it to a clipboard manager when the application quits
// (https://doc.qt.io/qt-6/qclipboard.html). Qt allows it on the main thread only: calls from other
// threads are posted there and waited for, with a limit. The main thread never waits for another.
//
// Qt reads what other programs own (every format, large texts in increments) and hands what we own to
// a clipboard manager at exit, which a copy from the bar and a text put back after a paste want; so it
// keeps those. A paste's own text is served by an owner of ours instead, which Qt's clipboard cannot
// be: it notes who asks for the text, and it does not wait for the main thread. The user's contents put
// back in every form they had go through that owner too: Qt serves its own forms under MIME names,
// not the X targets the user's program offered.
class QtClipboard final : public Clipboard {
  public:
    base::Result<std::string> text() override { return read(QClipboard::Clipboard); }

    base::Result<void> set_text(std::string_view text) override {
        return write(QClipboard::Clipboard, text, ClipboardHistory::Kept);
    }

    base::Result<void> put_text(std::string_view text, ClipboardHistory history) override {
        return write(QClipboard::Clipboard, text, history);
    }

    base::Result<ClipboardContents> contents(std::size_t limit) override {
        auto read = linux::read_clipboard(limit, base::durations().clipboard_call);
        if (read && read->over_limit) {
            // Too much to keep: the text alone, as Qt reads it, however long.
            auto only_text = text();
            if (only_text) {
                read->text = std::move(*only_text);
            }
        }
        return read;
    }

    base::Result<void> set_contents(const ClipboardContents& contents) override {
        if (contents.formats.empty()) {
            return set_text(contents.text.value_or(""));
        }
        return linux::SelectionOwner::instance().put_back(contents.formats, base::durations().clipboard_call);
    }

    bool has_primary() override { return true; }
    base::Result<std::string> primary_text() override { return read(QClipboard::Selection); }
    base::Result<void> set_primary_text(std::string_view text) override {
        return write(QClipboard::Selection, text, ClipboardHistory::Kept);
    }

    base::Result<void> offer_text(std::string_view text, bool primary) override {
        return linux::SelectionOwner::instance().own(std::string(text), primary,
                                                     base::durations().clipboard_call);
    }

    bool asked_by(WindowHandle window, Clock::time_point since, std::chrono::milliseconds limit) override {
        return linux::SelectionOwner::instance().asked_by(window, since, limit);
    }

  private:
    static base::Result<std::string> read(QClipboard::Mode mode) {
        return on_main<std::string>([mode]() -> base::Result<std::string> {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
            if (data == nullptr || !data->hasText()) {
                return base::fail(mode == QClipboard::Clipboard ? "the clipboard holds no text"
                                                                : "the primary selection holds no text");
            }
            return data->text().toStdString();
        });
    }

    static base::Result<void> write(QClipboard::Mode mode, std::string_view text, ClipboardHistory history) {
        return on_main<void>([mode, history, owned = std::string(text)]() -> base::Result<void> {
            QClipboard* clipboard = QGuiApplication::clipboard();
            auto* data = new QMimeData(); // the clipboard takes it over
            data->setText(QString::fromUtf8(owned.data(), static_cast<qsizetype>(owned.size())));
            if (history == ClipboardHistory::Secret) {
                // As our selection owner marks a paste's text; Qt offers each format as an X target of
                // its name.
                data->setData("x-kde-passwordManagerHint", "secret");
                data->setData("application/x-copyq-hidden", "1");
            }
            clipboard->setMimeData(data, mode);
            const bool owned_now =
                mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
            if (clipboard->supportsSelection() && !owned_now) {
                return base::fail("the clipboard could not be taken over");
            }
            return {};
        });
    }

    template <class T, class F> static base::Result<T> on_main(F work) {
        QCoreApplication* app = QCoreApplication::instance();
        if (qobject_cast<QGuiApplication*>(app) == nullptr) {
            return base::fail("the clipboard is not available: no GUI application is running");
        }
        if (QThread::currentThread() == app->thread()) {
            return work();
        }
        // A call that timed out must not run later and change the clipboard behind the caller's back.
        struct Call {
            std::mutex mutex;
            bool abandoned = false;
            std::promise<base::Result<T>> promise;
        };
        auto call = std::make_shared<Call>();
        auto answer = call->promise.get_future();
        const bool posted = QMetaObject::invokeMethod(
            app,
            [work = std::move(work), call]() mutable {
                std::lock_guard lock(call->mutex);
                if (!call->abandoned) {
                    call->promise.set_value(work());
                }
            },
            Qt::QueuedConnection);
        if (!posted) {
            return base::fail("the clipboard is not available: the main thread is gone");
        }
        if (answer.wait_for(base::durations().clipboard_call) != std::future_status::ready) {
            std::lock_guard lock(call->mutex);
            if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                call->abandoned = true;
                return base::fail("the clipboard is not available: the main thread did not answer in time");
            }
        }
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // The event was dropped unrun: the application is going away.
            return base::fail("the clipboard is not available: the main thread is gone");
        }
    }
};

} // namespace

std::shared_ptr<Clipboard> make_clipboard() { return std::make_shared<QtClipboard>(); }

} // namespace platform
