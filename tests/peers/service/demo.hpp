#pragma once

#include "service/fake_service.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The service as the demo (scripts/run --demo) plays it: one account, signed in by its password or by a
// code that is printed instead of mailed; note templates in folders and the layout of a dictation under
// one; the transcription of an uploaded recording; and the dictations kept for the run, listed on the
// site's dictations page. Everything else is the fake service's.
namespace fake {

inline constexpr const char* DEMO_EMAIL = "demo@example.com";
inline constexpr const char* DEMO_PASSWORD = "orvane-demo";

class Demo {
  public:
    // The words of a recording (16 kHz mono); may throw std::runtime_error, which becomes the reply's
    // error text.
    using Transcriber = std::function<std::string(const std::vector<std::int16_t>& samples)>;

    // `recogniser_url` is the recogniser the bootstrap record advertises; `tell` prints a line where the
    // person trying the demo reads it (the e-mailed codes).
    Demo(std::string recogniser_url, Transcriber transcribe, std::function<void(const std::string&)> tell);

    // The demo's reply, or nothing for a request that the fake service answers as it always does.
    std::optional<Reply> reply(const Request& request);

  private:
    struct Kept {
        std::string at; // the local time it was kept, "HH:MM"
        std::string gesture;
        std::uint64_t duration_ms = 0;
        std::optional<std::int64_t> note_template_id;
        std::string transcript;
        std::string text;
    };

    Reply sign_in(const Request& request, bool by_code);
    Reply send_code(const Request& request);
    Reply lay_out(const Request& request);
    Reply transcribe(const Request& request);
    Reply keep(const Request& request);
    Reply history(const Request& request);

    std::string recogniser_url_;
    Transcriber transcribe_;
    std::function<void(const std::string&)> tell_;

    std::mutex mutex_;
    std::optional<std::string> code_; // the last code sent
    std::vector<Kept> kept_;
};

} // namespace fake
