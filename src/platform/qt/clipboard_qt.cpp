#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/clipboard.hpp"
#include "platform/linux/selection_owner.hpp"
#include "platform/linux/selection_reader.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QThread>

#include <atomic>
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
// not the X targets the user's program offered. That owner hands them to the desktop's clipboard manager
// when the application quits, as Qt does for its own.
class QtClipboard final : public Clipboard {
  public:
    QtClipboard() {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [used = owner_used_] {
                if (*used) {
                    hand_over_at_exit();
                }
            });
        }
    }

    base::Result<std::string> text() override { return read(QClipboard::Clipboard); }

    base::Result<void> set_text(std::string_view text) override {
        return write(QClipboard::Clipboard, text, ClipboardHistory::Kept);
    }

    base::Result<void> put_text(std::string_view text, ClipboardHistory history) override {
        return write(QClipboard::Clipboard, text, history);
    }

    base::Result<ClipboardContents> contents(std::size_t limit) override {
        const auto& limits = base::durations();
        auto read = linux::read_clipboard(limit, limits.clipboard_call, limits.clipboard_form);
        if (read && !read->text && !read->over_limit.empty()) {
            // A text too long to keep beside the rest: the text alone, as Qt reads it, however long.
            if (auto only_text = text()) {
                read->text = std::move(*only_text);
                if (!read->formats.empty()) {
                    read->formats.push_back({"UTF8_STRING", "UTF8_STRING", 8, *read->text});
                }
            }
        }
        return read;
    }

    base::Result<void> set_contents(const ClipboardContents& contents) override {
        if (contents.formats.empty()) {
            return set_text(contents.text.value_or(""));
        }
        return owner().put_back(contents.formats, base::durations().clipboard_call);
    }

    bool has_primary() override { return true; }
    base::Result<std::string> primary_text() override { return read(QClipboard::Selection); }
    base::Result<void> set_primary_text(std::string_view text) override {
        return write(QClipboard::Selection, text, ClipboardHistory::Kept);
    }

    base::Result<void> give_up_primary() override {
        return owner().give_up_primary(base::durations().clipboard_call);
    }

    base::Result<void> offer_text(std::string_view text, bool primary) override {
        return owner().own(std::string(text), primary, base::durations().clipboard_call);
    }

    bool asked_by(WindowHandle window, Clock::time_point since, std::chrono::milliseconds limit) override {
        return owner().asked_by(window, since, limit);
    }

  private:
    linux::SelectionOwner& owner() {
        *owner_used_ = true;
        return linux::SelectionOwner::instance();
    }

    // What our owner still serves of the user's would go with the process.
    static void hand_over_at_exit() {
        using HandOver = linux::SelectionOwner::HandOver;
        auto log = base::log::logger("orvane_desktop_lib::platform::linux");
        switch (linux::SelectionOwner::instance().hand_over(base::durations().clipboard_hand_over)) {
        case HandOver::Nothing:
            break;
        case HandOver::Taken:
            log->info("clipboard: the clipboard manager took the clipboard's contents at exit");
            break;
        case HandOver::NoManager:
            log->warn("clipboard: no clipboard manager runs; the clipboard's contents end with the program");
            break;
        case HandOver::NotTaken:
            log->warn("clipboard: the clipboard manager did not answer for the clipboard's contents in time; "
                      "what it did not copy on its own ends with the program");
            break;
        }
    }

    // Whether our owner was ever used: only then may it hold something to hand over.
    std::shared_ptr<std::atomic<bool>> owner_used_ = std::make_shared<std::atomic<bool>>(false);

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
