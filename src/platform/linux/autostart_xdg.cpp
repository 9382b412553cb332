// The login item as an XDG autostart entry (freedesktop.org's desktop application autostart rules):
// $XDG_CONFIG_HOME/autostart/ai.orvane.desktop.desktop, else ~/.config/autostart.
#include "base/text.hpp"
#include "platform/login_item.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string_view>
#include <system_error>

namespace platform {

namespace {

constexpr std::string_view ENTRY_FILE = "ai.orvane.desktop.desktop";

// Characters that the Desktop Entry format reserves in an Exec argument: such an argument must be
// quoted (see the format's "Exec variables" section on freedesktop.org).
bool needs_quotes(std::string_view arg) {
    if (arg.empty()) {
        return true;
    }
    return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// One Exec argument: quoted when it must be, with '"', '`', '$' and '\' escaped inside the quotes, and
// '%' doubled everywhere so that no part of a path reads as a field code.
std::string exec_argument(std::string_view arg) {
    const bool quoted = needs_quotes(arg);
    std::string out;
    if (quoted) {
        out.push_back('"');
    }
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    if (quoted) {
        out.push_back('"');
    }
    return out;
}

// The string-value escapes, applied after the quoting (readers undo them first).
std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

std::string render_entry(const LoginItemSpec& plan) {
    std::string exec = exec_argument(plan.executable.string());
    for (const auto& arg : plan.arguments) {
        exec += ' ';
        exec += exec_argument(arg);
    }
    return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\n",
                       string_value(plan.name), string_value(exec));
}

// The entry switches itself off with Hidden=true (the format's "deleted") or with GNOME's
// X-GNOME-Autostart-enabled=false, which desktop settings programs write when the user turns it off.
bool entry_switched_off(std::istream& in) {
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        auto text = base::trim(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            in_main_group = text == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) {
            continue;
        }
        auto eq = text.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        auto key = base::trim(text.substr(0, eq));
        auto value = base::trim(text.substr(eq + 1));
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return true;
        }
    }
    return false;
}

class XdgLoginItem final : public LoginItem {
  public:
    XdgLoginItem(LoginItemSpec plan, std::filesystem::path folder)
        : plan_(std::move(plan)), folder_(std::move(folder)), file_(folder_ / ENTRY_FILE) {}

    base::Result<void> enable() override {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) {
            return base::failf("could not create {}: {}", folder_.string(), ec.message());
        }
        // A temporary file renamed over the entry, so that a failed write never leaves half an entry.
        auto temporary = folder_ / (std::string(ENTRY_FILE) + ".tmp");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << render_entry(plan_);
            out.close();
            if (!out) {
                std::filesystem::remove(temporary, ec);
                return base::failf("could not write {}", temporary.string());
            }
        }
        std::filesystem::rename(temporary, file_, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return base::failf("could not write {}: {}", file_.string(), ec.message());
        }
        return {};
    }

    base::Result<void> disable() override {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        if (ec) {
            return base::failf("could not remove {}: {}", file_.string(), ec.message());
        }
        return {};
    }

    base::Result<bool> is_enabled() override {
        std::error_code ec;
        if (!std::filesystem::exists(file_, ec)) {
            if (ec) {
                return base::failf("could not look for {}: {}", file_.string(), ec.message());
            }
            return false;
        }
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            return base::failf("could not read {}", file_.string());
        }
        return !entry_switched_off(in);
    }

  private:
    LoginItemSpec plan_;
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

// The XDG base directories must be absolute; a relative value is ignored, as the XDG base directory rules
// ask.
base::Result<std::filesystem::path> config_folder() {
    if (auto xdg = base::env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        return std::filesystem::path(*xdg);
    }
    if (auto home = base::env("HOME"); home && std::filesystem::path(*home).is_absolute()) {
        return std::filesystem::path(*home) / ".config";
    }
    return base::fail("neither XDG_CONFIG_HOME nor HOME names a folder");
}

} // namespace

base::Result<std::unique_ptr<LoginItem>> make_login_item(LoginItemSpec plan) {
    auto config = config_folder();
    if (!config) {
        return tl::unexpected(config.error());
    }
    return std::unique_ptr<LoginItem>(std::make_unique<XdgLoginItem>(std::move(plan), *config / "autostart"));
}

base::Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return base::failf("could not read /proc/self/exe: {}", ec.message());
    }
    return path;
}

} // namespace platform
