#pragma once

#include <string_view>

namespace platform {

enum class PrivacyPage { Microphone, General };

// "microphone", exactly, names the microphone page; anything else the general privacy page.
inline PrivacyPage privacy_page(std::string_view which) {
    return which == "microphone" ? PrivacyPage::Microphone : PrivacyPage::General;
}

// Opens the system's privacy settings at the page `which` names, without waiting for the settings
// program. A settings program that cannot be started is ignored.
void open_privacy_settings(std::string_view which);

} // namespace platform
