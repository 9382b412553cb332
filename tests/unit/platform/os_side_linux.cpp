/*
 * Each helper that must act from outside the test process does so by a separate X connection or a
 * second copy of this program. start_holder spawns that copy with a ready file's path, the kind of
 * hold, its subject and its length. In the child, run_holder takes hold and creates the ready
 * file, whose appearance lets start_holder return; destroying the ChildHolder ends the child.
 * Windows and keystrokes go straight to the X server, with an XSync wherever the caller relies on
 * the server having acted. login_command reads the autostart entry from disk and parses it
 * independently of the code that wrote it.
 */
#include "base/text.hpp"
#include "platform/linux/x11.hpp"
#include "platform/linux/x11_keys.hpp"
#include "unit/platform/os_side.hpp"

#include <QGuiApplication>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace os_side {

namespace {

using namespace std::chrono_literals;

// XDG_CONFIG_HOME wins over HOME. With neither set, config stays empty and the path is relative to
// the working directory.
std::filesystem::path autostart_entry() {
    std::filesystem::path config;
    if (auto xdg = base::env("XDG_CONFIG_HOME")) {
        config = *xdg;
    } else if (auto home = base::env("HOME")) {
        config = std::filesystem::path(*home) / ".config";
    }
    return config / "autostart" / "ai.orvane.desktop.desktop";
}

// The Desktop Entry format's string escapes, as a reader undoes them first.
std::string unescape_value(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (const char next = value[++i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
            out.push_back('\\');
            break;
        default:
            // An unknown escape keeps its backslash, so that split_exec can still read it as an
            // escape inside quotes: \" comes through here unchanged.
            out.push_back('\\');
            out.push_back(next);
        }
    }
    return out;
}

// The Exec key's arguments as a session manager splits them: spaces apart, double quotes around one
// argument with backslash escapes inside, "%%" for a '%'.
std::vector<std::string> split_exec(const std::string& value) {
    // Two layers of escaping come off in turn. Four backslashes inside quotes become two here and
    // one in the loop below.
    const std::string text = unescape_value(value);
    std::vector<std::string> args;
    std::string arg;
    // Tells an empty argument from none: "" sets it without adding a character, so an empty
    // argument is kept, while a run of spaces adds nothing.
    bool in_arg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            arg.push_back('%');
            in_arg = true;
            ++i;
        } else if (quoted && c == '\\' && i + 1 < text.size()) {
            arg.push_back(text[++i]);
        } else if (c == '"') {
            quoted = !quoted;
            in_arg = true;
        } else if (c == ' ' && !quoted) {
            // Only a space outside quotes ends an argument: "/opt/my app/run" --quiet gives two,
            // the first with its space.
            if (in_arg) {
                args.push_back(arg);
            }
            arg.clear();
            in_arg = false;
        } else {
            arg.push_back(c);
            in_arg = true;
        }
    }
    // The last argument has no space after it to end it.
    if (in_arg) {
        args.push_back(arg);
    }
    return args;
}

// Looks up to 500 times, 10 ms apart, so it gives up after about five seconds. Only existence
// counts, not what the file holds.
bool wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Owns the child process: whoever destroys this ends the child and collects its exit status.
class ChildHolder final : public Holder {
  public:
    explicit ChildHolder(pid_t pid) : pid_(pid) {}
    // A child that has already finished remains a zombie until waitpid, so its pid cannot have
    // passed to another process when the signal is sent. The wait makes sure that what it held is
    // free on return.
    ~ChildHolder() override {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_;
};

// Starts this program again with the arguments, and waits until it says it holds.
std::unique_ptr<Holder> start_holder(std::vector<std::string> args) {
    // The process id and the clock's count keep apart the ready files of different test runs and
    // of successive holders in one run.
    const auto ready = std::filesystem::temp_directory_path() /
                       ("orvane-holder-" + std::to_string(::getpid()) + "-" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // With these two in front of a caller's three, the child sees exactly the five arguments that
    // run_holder checks for.
    args.insert(args.begin(), {"/proc/self/exe", ready.string()});
    // These pointers lead into the strings of args, which must not change or move until the spawn
    // is done.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        return nullptr;
    }
    // Wrapped before the wait, so that giving up below also ends and reaps the child.
    auto holder = std::make_unique<ChildHolder>(pid);
    if (!wait_for_file(ready)) {
        return nullptr; // it never took hold: what it was to hold is not held
    }
    std::filesystem::remove(ready);
    return holder;
}

// The file exists from the moment it is opened, which is all that wait_for_file looks for, so call
// this only once the hold is in place.
void say_ready(const char* ready) { std::ofstream(ready) << "ready"; }

// Owns the CLIPBOARD selection with the text and answers requests for it until the time is up.
void own_clipboard(const std::string& text, std::chrono::milliseconds hold, const char* ready) {
    auto display = platform::linux::open_display();
    if (!display) {
        return;
    }
    Display* d = display.get();
    // Never mapped: it only gives the selection an owner and the requests somewhere to arrive.
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    // The server must have handled the ownership request before the parent is told, or a test
    // could still meet the former owner.
    XSync(d, False);
    say_ready(ready);
    const auto end = std::chrono::steady_clock::now() + hold;
    // Polls instead of blocking in XNextEvent, which would sit past the deadline if no event came.
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            // Another client has taken the clipboard, so there is nothing left to hold and the
            // child ends early.
            if (event.type == SelectionClear) {
                return;
            }
            if (event.type != SelectionRequest) {
                continue;
            }
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.time = request.time;
            // Older clients may name no property; the convention is then to use the target's name
            // for it.
            reply.property = request.property == None ? request.target : request.property;
            if (request.target == targets) {
                // Xlib takes format 32 data as an array of longs, which Atom is, even where a long
                // has 64 bits.
                Atom offered[] = {targets, utf8};
                XChangeProperty(d, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
            } else if (request.target == utf8 || request.target == XA_STRING) {
                XChangeProperty(d, request.requestor, reply.property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
            } else {
                // A reply without a property tells the requestor that this target is refused, so
                // it need not wait for a timeout.
                reply.property = None;
            }
            XSendEvent(d, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(d);
        }
        std::this_thread::sleep_for(5ms);
    }
}

class X11Window final : public TestWindow {
  public:
    // Without a display the object is still made, but handle() returns 0 and the destructor does
    // nothing.
    explicit X11Window(const std::string& title) : display_(platform::linux::open_display()) {
        if (!display_) {
            return;
        }
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
        XClassHint hint{const_cast<char*>("orvane-contract"), const_cast<char*>("OrvaneContract")};
        XSetClassHint(d, window_, &hint);
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        // The older WM_NAME, for readers that do not look at _NET_WM_NAME.
        XStoreName(d, window_, title.c_str());
        // As every toolkit names its process.
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        // Selected before mapping, or the MapNotify awaited below would never be delivered.
        XSelectInput(d, window_, StructureNotifyMask);
        XMapWindow(d, window_);
        // Focus can be given only to a viewable window; asking sooner is a BadMatch error, which
        // by default ends the program.
        for (XEvent event;;) {
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                break;
            }
        }
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    // The window goes while the connection is still open, since display_ is released only after
    // this body.
    ~X11Window() override {
        if (display_) {
            XDestroyWindow(display_.get(), window_);
            XSync(display_.get(), False);
        }
    }
    platform::WindowHandle handle() const override { return window_; }
    std::string class_name() const override { return "OrvaneContract"; }

  private:
    platform::linux::DisplayPtr display_;
    Window window_ = 0;
};

} // namespace

// The path is fixed, so the name plays no part. Either switch-off line gives nothing even when
// Exec was read before it, and so does an entry without Exec.
std::optional<std::vector<std::string>> login_command(const std::string&) {
    std::ifstream in(autostart_entry());
    if (!in) {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> command;
    bool in_entry = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '[') {
            // Keys count only within this group; an Exec under another heading, such as a desktop
            // action's, is passed over.
            in_entry = line == "[Desktop Entry]";
        } else if (in_entry && line.rfind("Exec=", 0) == 0) {
            command = split_exec(line.substr(5));
        } else if (in_entry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) {
            return std::nullopt;
        }
    }
    return command;
}

// The Windows code of the left Ctrl key; the shift code below is likewise the left one's.
std::uint32_t synthesized_control() { return 0xA2; }

std::uint32_t synthesized_shift() { return 0xA0; }

bool renames_over_open_files() { return true; }

std::unique_ptr<Holder> hold_file(const std::filesystem::path& path, std::chrono::milliseconds hold) {
    return start_holder({"--hold-file", path.string(), std::to_string(hold.count())});
}

std::unique_ptr<Holder> hold_clipboard(const std::string& text, std::chrono::milliseconds hold) {
    return start_holder({"--hold-clipboard", text, std::to_string(hold.count())});
}

std::shared_ptr<void> start_suite(int& argc, char** argv) {
    // Qt keeps the reference to argc, so the caller's variable must outlive the result. The
    // shared_ptr<void> still destroys it as a QGuiApplication.
    return std::make_shared<QGuiApplication>(argc, argv);
}

bool run_holder(int argc, char** argv, int& exit_code) {
    // The form is program, ready file, kind, subject, milliseconds: for instance a path followed
    // by 300 for a file held 300 ms.
    if (argc != 5) {
        return false;
    }
    const std::string what = argv[2];
    const char* ready = argv[1];
    const std::chrono::milliseconds hold{std::atoll(argv[4])};
    if (what == "--hold-file") {
        std::ifstream held(argv[3]);
        say_ready(ready);
        std::this_thread::sleep_for(hold);
    } else if (what == "--hold-clipboard") {
        own_clipboard(argv[3], hold, ready);
    } else {
        return false;
    }
    // Also 0 when the clipboard could not be taken; the parent learns of that from the ready file
    // that never appears.
    exit_code = 0;
    return true;
}

std::unique_ptr<TestWindow> open_window(const std::string& title) {
    return std::make_unique<X11Window>(title);
}

void send_key(std::uint32_t vk, bool down) {
    // One connection serves every call, so key presses and releases reach the server in the order
    // they were sent.
    static platform::linux::DisplayPtr display = platform::linux::open_display();
    Display* d = display.get();
    // X keycodes run from 8 to 255. The first one that maps to vk is typed; when none does,
    // nothing is sent.
    for (unsigned keycode = 8; keycode < 256; ++keycode) {
        if (platform::linux::vk_from_x_keycode(keycode) == vk) {
            XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
            XSync(d, False);
            return;
        }
    }
}

} // namespace os_side
