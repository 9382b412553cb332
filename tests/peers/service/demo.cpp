/*
 * Answers the requests of a one-account demonstration service and hands back nothing for those it
 * leaves to the surrounding server. Demo::reply matches method and path, then passes the request
 * to a handler that parses its JSON or multipart body and builds a reply. A recording goes from
 * form field to samples to the transcriber, and its words may then be set under a note template's
 * headings. The last sign-in code and the kept dictations are shared between requests under one
 * mutex, which is released before the caller's callbacks run.
 */
#include "service/demo.hpp"

#include "base/text.hpp"
#include "service/site.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <stdexcept>

namespace fake {

namespace {

// The folder_id has to match a folder listed in bootstrap(), here 10 or 11. A template needs at
// least one heading, because laid_out() writes the dictation while it handles the first.
struct NoteTemplate {
    std::int64_t id;
    std::string name;
    std::int64_t folder_id;
    std::vector<std::string> headings; // the dictation goes under the first
};

// The list is built on the first call and not changed afterwards, so pointers to its elements stay
// valid until the program ends. Bootstrap names id 1 as the default, so that id has to stay in the
// list.
const std::vector<NoteTemplate>& note_templates() {
    static const std::vector<NoteTemplate> all{
        {1, "Consultation note", 10, {"History", "Examination", "Plan"}},
        {2, "Follow-up visit", 10, {"Progress", "Plan"}},
        {3, "Knee review", 11, {"Complaint", "Findings", "Plan"}},
    };
    return all;
}

// Gives a pointer into the static list, which the caller must not free, or null for an unknown id.
// The handlers turn null into a 422, while history() shows such a dictation without a template
// name.
const NoteTemplate* note_template(std::int64_t id) {
    for (const auto& candidate : note_templates()) {
        if (candidate.id == id) {
            return &candidate;
        }
    }
    return nullptr;
}

// The headings are left out of the record: a client learns ids, names and folders, and the layout
// itself is done here by laid_out(). A new folder_id in note_templates() needs its folder added to
// this list too.
nlohmann::json bootstrap(const std::string& recogniser_url) {
    nlohmann::json templates = nlohmann::json::array();
    for (const auto& t : note_templates()) {
        templates.push_back({{"id", t.id}, {"name", t.name}, {"folder_id", t.folder_id}});
    }
    return {{"default_language", "en"},
            {"default_note_template_id", 1},
            {"note_templates", templates},
            {"note_template_folders",
             {{{"id", 10}, {"name", "General practice"}, {"parent_id", nullptr}},
              {{"id", 11}, {"name", "Orthopaedics"}, {"parent_id", nullptr}}}},
            {"stt", {{"websocket_url", recogniser_url}}},
            {"desktop_preferences", nlohmann::json::object()}};
}

// Both ways of signing in and the refresh share this fixed answer, so a client sees the same shape
// whichever route it took.
Reply tokens() {
    return json_reply(200, {{"access_token", "demo-access-token"},
                            {"refresh_token", "demo-refresh-token"},
                            {"expires_in", 3600},
                            {"user", {{"email", DEMO_EMAIL}, {"full_name", "Demo Clinician"}}}});
}

Reply refused(int status, const std::string& error) { return json_reply(status, {{"error", error}}); }

// The string member of a JSON body, or empty.
std::string member(const nlohmann::json& body, const char* name) {
    // The order of the tests matters: a body that failed to parse is not an object, and reading a
    // missing key of a const JSON value is undefined. A missing member and one of another type,
    // such as a number, both come back as an empty string.
    return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>()
                                                                             : std::string();
}

// The fields of a multipart form body by name (a file part's bytes under its field's name).
std::map<std::string, std::string> form_fields(const Request& request) {
    std::map<std::string, std::string> fields;
    for (auto& part : form_parts(request)) {
        // When a name occurs twice, the later part replaces the earlier one.
        fields[part.name] = std::move(part.body);
    }
    return fields;
}

// The caller must make sure that at + width lies within the string, and width may be at most 4.
// For example, the bytes 0x80 0x3E give 0x80 + (0x3E << 8) = 16000.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Going through unsigned char keeps a byte such as 0x80 from being sign-extended, which
        // would set the higher bits of the result.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The samples of a 16 kHz mono 16-bit PCM WAV file, as the program uploads its recordings.
std::optional<std::vector<std::int16_t>> wav_samples(const std::string& wav) {
    // The four bytes between the two tags hold the RIFF size, which is not checked; the walk below
    // is bounded by the real length of the string.
    if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    bool pcm = false;
    // Walks the chunks, each a four-byte id and a four-byte size before its body. Unknown chunks
    // are skipped, and the condition guarantees a whole chunk header, so wav.size() - body cannot
    // wrap below zero.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        const std::size_t body = at + 8;
        // A size larger than what is left is cut to the rest of the file, so the reads below stay
        // inside the string.
        const std::size_t size = std::min<std::size_t>(little_endian(wav, at + 4, 4), wav.size() - body);
        if (id == "fmt ") {
            // The format fields sit at fixed offsets in the chunk: encoding at 0 (1 is PCM),
            // channels at 2, sample rate at 4, bits per sample at 14. The size test comes first
            // because the last of them ends at byte 16.
            pcm = size >= 16 && little_endian(wav, body, 2) == 1 && little_endian(wav, body + 2, 2) == 1 &&
                  little_endian(wav, body + 4, 4) == 16000 && little_endian(wav, body + 14, 2) == 16;
        } else if (id == "data") {
            // Samples count only after a matching format chunk, so a data chunk that comes first
            // is refused.
            if (!pcm) {
                return std::nullopt;
            }
            // An odd last byte is dropped by the division: 7 bytes give 3 samples.
            std::vector<std::int16_t> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<std::int16_t>(little_endian(wav, body + 2 * i, 2));
            }
            return samples;
        }
        // RIFF pads a chunk of odd length with one byte that its size does not count. A 5-byte
        // body at offset 20 puts the next chunk at 20 + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// The recogniser's words as a sentence: a capital at the start, a full stop at the end.
std::string sentence(const std::string& words) {
    // Trims spaces at both ends, so " hello world " becomes "Hello world.". Text that is empty or
    // all spaces stays empty and gets no full stop.
    const auto first = words.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    std::string text = words.substr(first, words.find_last_not_of(' ') - first + 1);
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    // Closing punctuation that is already there is kept: "is it sore?" becomes "Is it sore?".
    if (std::string(".!?").find(text.back()) == std::string::npos) {
        text += '.';
    }
    return text;
}

// The template's name and headings, one a line, with the dictation under the first heading.
std::string laid_out(const NoteTemplate& note, const std::string& words) {
    // Follow-up visit with "knee is better" gives three lines: "Follow-up visit", "Progress: Knee
    // is better." and "Plan:". The later headings stay empty for the clinician to fill in.
    std::string text = note.name;
    for (std::size_t i = 0; i < note.headings.size(); ++i) {
        text += "\n" + note.headings[i] + ":";
        if (i == 0) {
            text += " " + sentence(words);
        }
    }
    return text;
}

// Uses localtime_r, which fills the caller's struct, because localtime shares one static result
// between threads. The eight characters hold "HH:MM" and its terminator.
std::string local_time() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    localtime_r(&now, &parts);
    std::array<char, 8> text{};
    std::strftime(text.data(), text.size(), "%H:%M", &parts);
    return text.data();
}

// The button waits for the sign-out request to finish before it loads the front page again, so
// that the page is asked for after the session has ended.
constexpr const char* HOME = R"(<p>The demo's stand-in for the Orvane web application. What you dictate with
Orvane Desktop is kept here until the demo ends.</p>
<p><a id="dictations" href="/dictations">Dictations</a></p>
<p><button id="sign-out" type="button">Sign out</button></p>
<script>
document.getElementById('sign-out').onclick = async () => {
  await fetch('/users/sign_out', { method: 'DELETE' });
  location.href = '/';
};
</script>)";

// Every text of a dictation is set as text, never parsed as markup.
constexpr const char* HISTORY = R"(<style>
#history { padding: 0; list-style: none; }
#history li { margin: 0 0 16px; }
.about { margin: 0; opacity: 0.7; font-size: 13px; }
.text { margin: 4px 0 0; white-space: pre-wrap; }
</style>
<p><a href="/">Notes</a></p>
<p id="empty">No dictations yet: each one you make appears here.</p>
<ol id="history"></ol>
<script>
async function showHistory() {
  const reply = await fetch('/dictations.json', { cache: 'no-store' });
  if (!reply.ok) {
    return;
  }
  const items = await reply.json();
  const list = document.getElementById('history');
  list.replaceChildren(...items.map((item) => {
    const entry = document.createElement('li');
    const about = document.createElement('p');
    about.className = 'about';
    about.textContent = [item.at, item.gesture, `${item.seconds} s`, item.template].filter(Boolean).join(' · ');
    const text = document.createElement('p');
    text.className = 'text';
    text.textContent = item.text;
    entry.append(about, text);
    return entry;
  }));
  document.getElementById('empty').hidden = items.length > 0;
}
showHistory();
// The window is hidden, not closed, between visits: what was dictated meanwhile shows when it returns.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') {
    showHistory();
  }
});
</script>)";

} // namespace

// Both callbacks are called without a test for emptiness, so they have to hold a function.
Demo::Demo(std::string recogniser_url, Transcriber transcribe, std::function<void(const std::string&)> tell)
    : recogniser_url_(std::move(recogniser_url)), transcribe_(std::move(transcribe)), tell_(std::move(tell)) {
}

// Compares the exact method and path, the path being without its query. An empty result lets the
// server go on to its own answers, so a new route takes effect as soon as it is matched here.
std::optional<Reply> Demo::reply(const Request& request) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    if (method == "POST" && path == "/api/v1/auth/login") {
        return sign_in(request, false);
    }
    if (method == "POST" && path == "/api/v1/auth/passwordless_verify") {
        return sign_in(request, true);
    }
    if (method == "POST" && path == "/api/v1/auth/passwordless") {
        return send_code(request);
    }
    if (method == "POST" && path == "/api/v1/auth/refresh") {
        return tokens();
    }
    if (method == "GET" && path == "/api/v1/dictation/bootstrap") {
        return json_reply(200, bootstrap(recogniser_url_));
    }
    if (method == "POST" && path == "/api/v1/dictation/format") {
        return lay_out(request);
    }
    if (method == "POST" && path == "/api/v1/dictation/transcribe") {
        return transcribe(request);
    }
    if (method == "POST" && path == "/api/v1/dictation/record") {
        return keep(request);
    }
    // Worked out after the API routes because just the two pages below use it; history() makes its
    // own check, as it answers with an error instead of a page.
    const std::string account = site_signed_in(request) ? DEMO_EMAIL : "";
    if (method == "GET" && path == "/") {
        return html_reply(site_page("Notes", HOME, account));
    }
    if (method == "GET" && path == "/dictations") {
        return html_reply(site_page("Dictations", HISTORY, account));
    }
    if (method == "GET" && path == "/dictations.json") {
        return history(request);
    }
    return std::nullopt;
}

// The e-mail address is lowered before the comparison, so its case does not matter as long as
// DEMO_EMAIL itself is in lower case. A body that is not JSON yields empty members and ends in a
// 401.
Reply Demo::sign_in(const Request& request, bool by_code) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    const bool account = base::to_lower_ascii(member(body, "email")) == DEMO_EMAIL;
    if (by_code) {
        // The lock covers both the comparison and the reset, so two requests with the same code
        // cannot both succeed. A wrong attempt leaves the code in place.
        std::lock_guard lock(mutex_);
        if (!account || !code_ || member(body, "otp") != *code_) {
            return refused(401, "That is not the code the demo printed last.");
        }
        code_.reset();
        return tokens();
    }
    if (!account || member(body, "password") != DEMO_PASSWORD) {
        return refused(401, std::string("Wrong e-mail or password. The demo's account is ") + DEMO_EMAIL +
                                ", password " + DEMO_PASSWORD + ".");
    }
    return tokens();
}

// A new code replaces the one before it, so sign_in() accepts just the latest.
Reply Demo::send_code(const Request& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (base::to_lower_ascii(member(body, "email")) != DEMO_EMAIL) {
        return refused(422, std::string("The demo has one account: ") + DEMO_EMAIL + ".");
    }
    std::random_device random;
    std::array<char, 8> digits{};
    // Padding to six digits keeps leading zeros, so 42 becomes "000042". The code is compared as
    // text, which makes those zeros count.
    std::snprintf(digits.data(), digits.size(), "%06u",
                  std::uniform_int_distribution<unsigned>(0, 999999)(random));
    {
        std::lock_guard lock(mutex_);
        code_ = digits.data();
    }
    // Called after the lock is released, so a slow callback does not hold up other requests that
    // need the mutex.
    tell_(std::string("The code e-mailed to ") + DEMO_EMAIL + ": " + digits.data());
    return json_reply(200, {{"sent", true}});
}

// The id must be a JSON integer: 2 is accepted, while "2" gets a 422. A missing text still gives a
// layout, with nothing after the first heading.
Reply Demo::lay_out(const Request& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("note_template_id") ||
        !body["note_template_id"].is_number_integer()) {
        return refused(422, "A layout needs a note_template_id.");
    }
    const auto id = body["note_template_id"].get<std::int64_t>();
    const NoteTemplate* note = note_template(id);
    if (note == nullptr) {
        return refused(422, "There is no note template " + std::to_string(id) + ".");
    }
    return json_reply(200, {{"text", laid_out(*note, member(body, "text"))}});
}

Reply Demo::transcribe(const Request& request) {
    auto fields = form_fields(request);
    // A form without an audio field gives an empty string here, which fails the header test and
    // ends in the same 422 as a wrong format.
    const auto samples = wav_samples(fields["audio"]);
    if (!samples) {
        return refused(422, "The recording is not a 16 kHz mono 16-bit WAV file.");
    }
    const NoteTemplate* note = nullptr;
    // The template is checked before the transcription, so a bad id is refused without the costly
    // work. Text that is not a number converts to 0, which no template has.
    if (const auto id = fields.find("note_template_id"); id != fields.end()) {
        note = note_template(std::strtoll(id->second.c_str(), nullptr, 10));
        if (note == nullptr) {
            return refused(422, "There is no note template " + id->second + ".");
        }
    }
    std::string transcript;
    // A failed transcription becomes a 500 with the exception's text, instead of an exception that
    // escapes into the server.
    try {
        transcript = transcribe_(*samples);
    } catch (const std::exception& e) {
        return refused(500, e.what());
    }
    // A recording without words returns empty text rather than a template with bare headings.
    // Without a template, text and transcript are the same.
    const std::string text =
        note != nullptr && !transcript.empty() ? laid_out(*note, transcript) : transcript;
    return json_reply(200, {{"transcript", transcript}, {"text", text}});
}

// Missing fields become empty strings and a missing duration becomes 0. The template id is stored
// unchecked and looked up when the history is shown.
Reply Demo::keep(const Request& request) {
    auto fields = form_fields(request);
    Kept kept;
    kept.at = local_time();
    kept.gesture = fields["gesture"];
    kept.duration_ms = std::strtoull(fields["duration_ms"].c_str(), nullptr, 10);
    if (const auto id = fields.find("note_template_id"); id != fields.end()) {
        kept.note_template_id = std::strtoll(id->second.c_str(), nullptr, 10);
    }
    kept.transcript = fields["transcript"];
    kept.text = fields["text"];
    {
        std::lock_guard lock(mutex_);
        kept_.push_back(std::move(kept));
    }
    return json_reply(201, nlohmann::json::object());
}

// Goes through the vector backwards, so the newest dictation comes first. The lock is held for the
// whole walk, because a push_back in keep() could move the elements under the iterators.
Reply Demo::history(const Request& request) {
    if (!site_signed_in(request)) {
        return refused(401, "Sign in to see your dictations.");
    }
    nlohmann::json items = nlohmann::json::array();
    std::lock_guard lock(mutex_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        const NoteTemplate* note = it->note_template_id ? note_template(*it->note_template_id) : nullptr;
        std::array<char, 16> seconds{};
        // Seconds travel as text with one decimal, so 2500 ms arrives as "2.5" and the page prints
        // it as it stands.
        std::snprintf(seconds.data(), seconds.size(), "%.1f", static_cast<double>(it->duration_ms) / 1000.0);
        // A null template is dropped by the page's filter when it joins the parts of the line.
        items.push_back({{"at", it->at},
                         {"gesture", it->gesture == "hold" ? "held" : it->gesture},
                         {"seconds", seconds.data()},
                         {"template", note != nullptr ? nlohmann::json(note->name) : nlohmann::json(nullptr)},
                         {"text", it->text},
                         {"transcript", it->transcript}});
    }
    return json_reply(200, items);
}

} // namespace fake
