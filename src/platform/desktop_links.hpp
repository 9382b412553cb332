#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The desktop's own handler for an address: the system browser for a web page, the mail program for
// mailto:, the phone program for tel:. Main thread.
class DesktopLinks {
  public:
    virtual ~DesktopLinks() = default;
    DesktopLinks() = default;
    DesktopLinks(const DesktopLinks&) = delete;
    DesktopLinks& operator=(const DesktopLinks&) = delete;

    // Hands the address over without waiting for the program that takes it; a failure is logged.
    virtual void open(const std::string& url) = 0;
};

// A small question to the user: may `site` use `permission` ("the microphone")? Main thread; `answer` is
// called once, on the main thread, true only when the user allowed it.
class PermissionPrompt {
  public:
    virtual ~PermissionPrompt() = default;
    PermissionPrompt() = default;
    PermissionPrompt(const PermissionPrompt&) = delete;
    PermissionPrompt& operator=(const PermissionPrompt&) = delete;

    virtual void
    ask(const std::string& site, const std::string& permission, std::function<void(bool)> answer) = 0;
};

// The desktop's handler through the toolkit, and the question as a dialog of the toolkit.
std::shared_ptr<DesktopLinks> make_desktop_links();
std::shared_ptr<PermissionPrompt> make_permission_prompt();

} // namespace platform
