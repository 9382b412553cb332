#pragma once

#include "shell/app.hpp"
#include "shell/page_bridge.hpp"

#include <QtCore/QPointer>

#include <functional>
#include <string>

class QWebEngineView;
class QWebEnginePage;
class QWidget;
class QSize;

namespace shell::qt {

class Bridge;
class QtApp;
class QtWindow;

// One web view of a window, with its page, its channel to the native side and the listeners its current
// document registered. Main thread only.
class View {
  public:
    View(QtApp& app, QtWindow& window, const ViewSpec& plan, QWidget* parent);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const std::string& label() const { return label_; }
    std::string url() const;
    // True while the view shows a page of ours; checked afresh at every call and delivery.
    bool is_local() const;

    // Sends the event to the current document when it is ours and listens for it.
    void deliver(const std::string& event, const std::string& payload_json);
    void eval(const std::string& script);
    void load(const std::string& url);
    void show(bool focus);
    void set_bounds(LogicalPosition position, LogicalSize size);
    void clear_browsing_data();
    void layout(const QSize& window_size);
    void release(); // deletes the page before the profile goes

  private:
    void on_call(PageCall call);

    QtApp& app_;
    QtWindow& window_;
    std::string label_;
    bool fixed_bounds_ = false;
    LogicalPosition position_;
    QPointer<QWebEngineView> view_;
    QPointer<QWebEnginePage> page_;
    QPointer<Bridge> bridge_;

    // The calling document, the acceptance of its calls and its listeners.
    PageBridge page_bridge_;
    std::function<void(const std::string& event)> on_listen_;
};

} // namespace shell::qt
