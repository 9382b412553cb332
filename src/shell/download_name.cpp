/*
 * Turns the name a site suggests into a plain file name and moves a finished download to it
 * without replacing a file. plan_download cleans the name and picks an unused working name; once
 * the engine is done, end_download either reports its failure or calls settle_download, which
 * looks for a free name and renames. The plan carries the folder and both names between these
 * steps, and the folder is looked at afresh each time, since other programs may change it
 * meanwhile.
 */
#include "shell/download_name.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/rename_new.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace shell {

namespace {

constexpr std::size_t MAX_BYTES = 200;

// Takes an unsigned char because bytes of 0x80 and above, the parts of multi-byte UTF-8
// characters, would be negative as a signed char and fall under the `< 0x20` test.
bool refused(unsigned char c) {
    static constexpr std::string_view NAMED = "<>:\"/\\|?*";
    return c < 0x20 || c == 0x7f || NAMED.find(static_cast<char>(c)) != std::string_view::npos;
}

// Windows gives these names to devices, with any extension and with spaces before it ("con .txt"); the
// digits include the superscripts ¹, ² and ³.
bool reserved(std::string_view name) {
    static constexpr std::array<std::string_view, 6> DEVICES = {"con", "prn",    "aux",
                                                                "nul", "conin$", "conout$"};
    static constexpr std::array<std::string_view, 2> PORTS = {"com", "lpt"};
    static constexpr std::array<std::string_view, 13> DIGITS = {
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    // The name up to its first dot is compared, without trailing spaces: "CON .tar.gz" gives "con
    // " and then "con". A stem of spaces alone becomes empty, since npos + 1 is 0.
    std::string stem = base::to_lower_ascii(name.substr(0, name.find('.')));
    stem.erase(stem.find_last_not_of(' ') + 1);
    if (std::find(DEVICES.begin(), DEVICES.end(), stem) != DEVICES.end()) {
        return true;
    }
    for (std::string_view port : PORTS) {
        // Exactly one digit may follow the port: "com1" matches, while "com10" and "com" do not.
        // The superscripts take two bytes each, so the whole rest is compared and not one char.
        if (stem.size() > port.size() && stem.compare(0, port.size(), port) == 0 &&
            std::find(DIGITS.begin(), DIGITS.end(), std::string_view(stem).substr(port.size())) !=
                DIGITS.end()) {
            return true;
        }
    }
    return false;
}

// The bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): they reorder
// how a name is shown, so that "invoice\u202Efdp.exe" reads as "invoiceexe.pdf".
std::size_t bidi_control_at(std::string_view text, std::size_t at) {
    // Returns the length in bytes of the control that starts at `at`, or 0 when there is none, so
    // that the caller knows how far to skip. U+202E, for one, is E2 80 AE and gives 3.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (at + 1 < text.size() && byte(at) == 0xD8 && byte(at + 1) == 0x9C) {
        return 2;
    }
    if (at + 2 < text.size() && byte(at) == 0xE2) {
        const unsigned char second = byte(at + 1);
        const unsigned char third = byte(at + 2);
        if ((second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
            (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
            return 3;
        }
    }
    return 0;
}

// Cuts at a character boundary of UTF-8.
std::string cut(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return std::string(text);
    }
    // `text[end]` is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back to that character's first byte: a three-byte
    // character starting at 199 with a limit of 200 is left out whole.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

} // namespace

std::string download_file_name(std::string_view suggested) {
    // Only the last part of anything that looks like a path, with either separator.
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        suggested = suggested.substr(slash + 1);
    }
    std::string name;
    for (std::size_t i = 0; i < suggested.size(); ++i) {
        if (const std::size_t control = bidi_control_at(suggested, i); control > 0) {
            // The loop adds the last one itself: a control of 3 bytes moves `i` by 2 here and by 1
            // there.
            i += control - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(suggested[i]);
        name += refused(c) ? '_' : static_cast<char>(c);
    }
    // Trimming comes after the controls are dropped, so a dot that stood behind one is found too,
    // and before the device check, which then sees the name as it will be used.
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    const auto last = name.find_last_not_of(". ");
    name = last == std::string::npos ? std::string() : name.substr(0, last + 1);
    if (name.empty()) {
        return "download";
    }
    // The prefix is added before the length is checked, so it counts towards the limit.
    if (reserved(name)) {
        name = "_" + name;
    }
    if (name.size() > MAX_BYTES) {
        const auto dot = name.rfind('.');
        // An extension is kept only up to 16 bytes with its dot; a longer one is cut like the
        // rest. A name of 250 bytes ending in ".pdf" keeps at most 196 bytes of its stem, then the
        // 4 of the extension.
        const std::string extension =
            dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        name = cut(name, MAX_BYTES - extension.size()) + extension;
    }
    return name;
}

std::string unique_file_name(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) {
        return name;
    }
    const auto dot = name.rfind('.');
    // A dot in first place starts a name and not an extension, so ".profile" becomes ".profile
    // (2)". Only the last dot counts: "a.tar.gz" becomes "a.tar (2).gz".
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";
    // The loop has no upper bound: `taken` must answer false for some number.
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, extension);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

bool download_name_taken(const DownloadPlan& plan, const std::string& name) {
    for (const std::string& entry : {name, name + plan.engine_suffix}) {
        // A name that cannot be looked at counts as free: the rename, which never replaces, says why.
        std::error_code ec;
        // symlink_status looks at the link itself, so a broken link still counts as taken. With
        // the error code it does not throw, and a failed look gives `none`.
        const auto type = std::filesystem::symlink_status(plan.folder / utf8_path(entry), ec).type();
        if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
            return true;
        }
    }
    return false;
}

DownloadPlan
plan_download(std::filesystem::path folder, std::string_view suggested, std::string engine_suffix) {
    DownloadPlan plan{std::move(folder), download_file_name(suggested), {}, std::move(engine_suffix)};
    do {
        // The random part adds 17 bytes with its dot, so a working name has at most 217 bytes
        // before the engine's suffix.
        plan.working = plan.name + "." + base::random_hex(8);
    } while (download_name_taken(plan, plan.working));
    return plan;
}

// Call it only when the engine has finished and the file stands under the working name without the
// suffix.
base::Result<std::filesystem::path> settle_download(const DownloadPlan& plan) {
    const std::filesystem::path working = plan.folder / utf8_path(plan.working);
    // A name taken between the look and the rename is refused by the rename, and the next one tried.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name =
            unique_file_name(plan.name, [&](const std::string& n) { return download_name_taken(plan, n); });
        const std::filesystem::path target = plan.folder / utf8_path(name);
        auto renamed = platform::rename_new(working, target);
        if (renamed) {
            return target;
        }
        // Only a taken target is worth another round; a different error would come back for the
        // next name as well, so it is returned at once.
        if (!renamed.error().taken) {
            return base::fail(std::move(renamed.error().error)
                                  .context(fmt::format("could not name the download {}", name)));
        }
    }
    return base::failf("could not find a free name for {}", plan.name);
}

DownloadEnd end_download(const DownloadPlan& plan, const std::optional<std::string>& failure) {
    auto log = base::log::logger("orvane_shell");
    // Until the file is settled the path is the one hoped for, so a failure can still name the
    // download; success replaces it with the path really taken, perhaps with a number.
    DownloadEnd end{false, utf8_text(plan.folder / utf8_path(plan.name)), {}};
    // The presence of a failure decides, not its text: an empty reason still counts as one.
    if (failure) {
        end.error = *failure;
        log->warn("a download to {} failed: {}", end.path, end.error);
    } else if (auto settled = settle_download(plan); !settled) {
        end.error = settled.error().message();
        log->warn("a download to {} could not be kept: {:#}", end.path, settled.error());
    } else {
        end.saved = true;
        end.path = utf8_text(*settled);
    }
    return end;
}

} // namespace shell
