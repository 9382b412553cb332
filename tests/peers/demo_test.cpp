// The demo's stand-ins: the service as the demo plays it, spoken to by the program's own service client,
// and pocketsphinx on speech that espeak-ng says (both installed by scripts/install-deps).
#include "api/api_client.hpp"
#include "api/auth.hpp"
#include "api/bootstrap.hpp"
#include "api/format_text.hpp"
#include "api/keep_dictation.hpp"
#include "api/transcribe.hpp"
#include "audio/wav.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "service/demo.hpp"
#include "service/fake_service.hpp"
#include "speech/english_speech.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

namespace {

const std::string SPOKEN = "The patient has a headache and a fever.";
const std::string RECOGNISER = "ws://127.0.0.1:9";

// What espeak-ng says (its Klatt voice, which the small model makes out), at 16 kHz after `lead` and
// before `pause` seconds of a faint hiss, as a microphone in a quiet room hears it; empty when espeak-ng
// or sox is missing.
std::vector<std::int16_t> spoken(const std::string& text, double lead, double pause) {
    // The process id keeps two runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvane-demo-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto wav = (dir / "speech.wav").string();
    const auto raw = (dir / "speech.raw").string();
    // The `&&` makes the command's status that of whichever tool fails first. sox turns the speech
    // into headerless 16 kHz mono 16-bit samples and pads it with silence, which the loop below
    // fills with hiss.
    const std::string command = "espeak-ng -v en-us+klatt -w '" + wav + "' '" + text + "' && sox -V1 -q '" +
                                wav + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "' pad " +
                                std::to_string(lead) + " " + std::to_string(pause);
    std::vector<std::int16_t> samples;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A fixed seed gives the same hiss on every run, so that the recogniser's input does not
        // vary between runs.
        std::uint32_t noise = 1;
        // Two bytes make a sample; the bound drops an odd last byte and copes with an empty file.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            noise = noise * 1664525u + 1013904223u;
            // The low byte comes first: bytes 0x34 0x12 make 0x1234, or 4660. Without the unsigned
            // casts a low byte of 0x80 or more would be sign-extended and overwrite the high byte.
            const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
            // The top eight bits of `noise` run from 0 to 255, so the hiss added runs from -128 to
            // 127.
            samples.push_back(static_cast<std::int16_t>(sample + static_cast<int>(noise >> 24) - 128));
        }
    }
    std::filesystem::remove_all(dir);
    return samples;
}

// The words of the spoken phrase long enough not to turn up by chance, that the text holds.
std::size_t heard_of_spoken(const std::string& text) {
    // A set counts a word once however often it was heard, so the result lies between 0 and 3.
    std::set<std::string> heard;
    // Matching whole words keeps "feverish" from counting as "fever". The pattern knows lower-case
    // letters alone, hence the lowered copy.
    const std::regex word("[a-z']+");
    const std::string lower = base::to_lower_ascii(text);
    for (std::sregex_iterator it(lower.begin(), lower.end(), word), end; it != end; ++it) {
        heard.insert(it->str());
    }
    std::size_t count = 0;
    for (const char* content : {"patient", "headache", "fever"}) {
        count += heard.count(content);
    }
    return count;
}

// One model for the whole run: loading it takes a second.
fake::EnglishSpeech& speech() {
    // Built at the first call. C++ guards this initialisation, so calls from two threads cannot
    // load the model twice.
    static fake::EnglishSpeech loaded;
    return loaded;
}

// Puts the demo behind a local HTTP service and lets the program's own client talk to it.
// googletest builds a new fixture for each test, so codes, printed lines and kept dictations do
// not carry over from one test to the next.
class DemoService : public testing::Test {
  protected:
    DemoService() {
        service_.handle([this](const fake::Request& request) { return demo_.reply(request); });
    }

    // Blocks the test until the coroutine ends, so that the tests read as plain steps in order.
    template <class T> T run(base::Task<T> task) { return base::block_on(runtime_, std::move(task)); }

    api::ApiClient client() { return *api::ApiClient::create(service_.base_url()); }

    // Returns a copy made under the lock, as the demo may add a line while the test looks at the
    // earlier ones.
    std::vector<std::string> told() {
        std::lock_guard lock(mutex_);
        return told_;
    }

    // Asks the demo directly, without HTTP, as a browser on the site would. The cookie is all that
    // tells a signed-in request from another here, and both `target` and `path` are filled in
    // because no server parses this request.
    fake::Reply history(bool signed_in) {
        fake::Request request;
        request.method = "GET";
        request.target = request.path = "/dictations.json";
        if (signed_in) {
            request.headers.emplace_back("Cookie", "site_session=signed-in");
        }
        return *demo_.reply(request);
    }

    // Members are destroyed in reverse order, so `service_` goes before the `demo_` its handler
    // calls, and `demo_` before the lines and mutex its callback uses. Keep this order.
    std::mutex mutex_;
    std::vector<std::string> told_;
    fake::Demo demo_{RECOGNISER,
                     [](const std::vector<std::int16_t>& samples) { return speech().transcribe(samples); },
                     [this](const std::string& line) {
                         std::lock_guard lock(mutex_);
                         told_.push_back(line);
                     }};
    base::Runtime runtime_{2, 2};
    fake::FakeService service_;
};

TEST_F(DemoService, SignsInItsOneAccountByPassword) {
    struct Case {
        std::string email;
        std::string password;
        bool signs_in;
    };
    // The second case shows that the case of the address does not matter; the session still
    // carries the account's own spelling. The last two cases fail on the password alone and on the
    // address alone, with the same refusal.
    for (const Case& c :
         {Case{fake::DEMO_EMAIL, fake::DEMO_PASSWORD, true},
          Case{"Demo@Example.COM", fake::DEMO_PASSWORD, true}, Case{fake::DEMO_EMAIL, "orvane", false},
          Case{"ann@example.com", fake::DEMO_PASSWORD, false}}) {
        auto session = run(api::log_in(client(), c.email, c.password));
        ASSERT_EQ(session.has_value(), c.signs_in) << c.email << " " << c.password;
        if (session) {
            EXPECT_EQ(session->email, fake::DEMO_EMAIL);
            EXPECT_EQ(session->full_name, "Demo Clinician");
        } else {
            // A newcomer who mistyped learns the account from the refusal.
            EXPECT_EQ(session.error().message(),
                      std::string("Wrong e-mail or password. The demo's account is ") + fake::DEMO_EMAIL +
                          ", password " + fake::DEMO_PASSWORD + ".");
        }
    }
}

TEST_F(DemoService, PrintsTheEmailedCodeWhichSignsInOnce) {
    auto other = run(api::request_code(client(), "ann@example.com"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), std::string("The demo has one account: ") + fake::DEMO_EMAIL + ".");
    // A refused address must not cause a code to be printed.
    EXPECT_TRUE(told().empty());

    ASSERT_TRUE(run(api::request_code(client(), fake::DEMO_EMAIL)));
    ASSERT_EQ(told().size(), 1u);
    std::smatch found;
    // `found` keeps iterators into this string, so it needs a name and must outlive the match.
    const std::string line = told().front();
    ASSERT_TRUE(std::regex_match(line, found, std::regex("The code e-mailed to demo@example.com: (\\d{6})")))
        << line;
    const std::string code = found[1];

    // The wrong code must differ from the real one, so a printed 000000 is tried with 111111. The
    // sign-in that follows also shows that one wrong try does not use up the code.
    EXPECT_FALSE(run(api::verify_code(client(), fake::DEMO_EMAIL, code == "000000" ? "111111" : "000000")));
    auto session = run(api::verify_code(client(), fake::DEMO_EMAIL, code));
    ASSERT_TRUE(session) << session.error().chain();
    EXPECT_EQ(session->email, fake::DEMO_EMAIL);
    // The code was spent by the sign-in above, so the same digits are now refused.
    auto again = run(api::verify_code(client(), fake::DEMO_EMAIL, code));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "That is not the code the demo printed last.");
}

TEST_F(DemoService, TheBootstrapNamesTheRecogniserAndTemplatesInFolders) {
    auto bootstrap = run(api::fetch_bootstrap(client(), "demo-access-token"));
    ASSERT_TRUE(bootstrap) << bootstrap.error().chain();
    EXPECT_EQ(bootstrap->stt.websocket_url, RECOGNISER);
    EXPECT_EQ(bootstrap->default_language, "en");
    ASSERT_GE(bootstrap->note_templates.size(), 2u);
    // Gathered first so that each template's folder can be checked against the folders sent along
    // with it.
    std::set<std::int64_t> folders;
    for (const auto& folder : bootstrap->note_template_folders) {
        folders.insert(folder.id);
    }
    // The default id has to belong to one of the templates listed, or the program would start with
    // a choice it cannot show.
    bool has_default = false;
    for (const auto& note : bootstrap->note_templates) {
        // Has to be an assertion that stops the test, since the next line dereferences the id.
        ASSERT_TRUE(note.folder_id) << note.name;
        EXPECT_TRUE(folders.count(*note.folder_id)) << note.name;
        has_default = has_default || note.id == bootstrap->default_note_template_id;
    }
    EXPECT_TRUE(has_default);
}

TEST_F(DemoService, LaysADictationOutUnderATemplate) {
    struct Case {
        std::int64_t note_template_id;
        std::string text;
        std::string laid_out; // empty: refused
    };
    // The words go under the template's first heading and the other headings stay empty. The first
    // case gains a capital and a full stop; the second loses its leading space and keeps its
    // question mark with no full stop added. The third names a template that does not exist.
    for (const Case& c : {
             Case{1, "the patient has a fever",
                  "Consultation note\nHistory: The patient has a fever.\nExamination:\nPlan:"},
             Case{3, " it hurts when she walks?",
                  "Knee review\nComplaint: It hurts when she walks?\nFindings:\nPlan:"},
             Case{99, "the patient has a fever", ""},
         }) {
        auto formatted =
            run(api::format_text(client(), "demo-access-token", c.text, c.note_template_id, "en"));
        if (c.laid_out.empty()) {
            ASSERT_FALSE(formatted);
            EXPECT_EQ(formatted.error().message(), "There is no note template 99.");
        } else {
            ASSERT_TRUE(formatted) << formatted.error().chain();
            EXPECT_EQ(formatted->text, c.laid_out);
        }
    }
}

TEST_F(DemoService, TranscribesAnUploadedRecordingWithPocketsphinx) {
    const auto samples = spoken(SPOKEN, 0.5, 1.0);
    if (samples.empty()) {
        GTEST_SKIP() << "espeak-ng or sox is missing";
    }
    const std::string wav = audio::encode_wav(samples, 16000);

    // With no layout asked for and no template, the text must equal the bare transcript.
    auto plain = run(api::transcribe(client(), "demo-access-token", wav, "en", false, std::nullopt));
    ASSERT_TRUE(plain) << plain.error().chain();
    // Two of the three words suffice, which leaves room for the recogniser to mishear one.
    EXPECT_GE(heard_of_spoken(plain->transcript), 2u) << plain->transcript;
    EXPECT_EQ(plain->text, plain->transcript);

    auto laid_out = run(api::transcribe(client(), "demo-access-token", wav, "en", true, 2));
    ASSERT_TRUE(laid_out) << laid_out.error().chain();
    // The same recording must give the same transcript whether or not it is laid out.
    EXPECT_EQ(laid_out->transcript, plain->transcript);
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(laid_out->text.rfind("Follow-up visit\nProgress: ", 0), 0u) << laid_out->text;

    // The samples are the same and just the rate written in the header differs, so the refusal
    // comes from the header.
    auto slow = run(api::transcribe(client(), "demo-access-token", audio::encode_wav(samples, 8000), "en",
                                    false, std::nullopt));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message(), "The recording is not a 16 kHz mono 16-bit WAV file.");
}

TEST_F(DemoService, KeepsTheRunsDictationsForTheSitesHistoryNewestFirst) {
    // A tenth of a second of silence. The lengths listed below come from the milliseconds sent
    // along, not from this audio: 2500 is shown as "2.5" and 61000 as "61.0".
    const std::string wav = audio::encode_wav(std::vector<std::int16_t>(1600), 16000);
    ASSERT_TRUE(
        run(api::keep_dictation(client(), "demo-access-token",
                                {wav, "hello there", "hello there", "en", 2500, "hold", std::nullopt})));
    ASSERT_TRUE(run(api::keep_dictation(
        client(), "demo-access-token",
        {wav, "the knee hurts", "Knee review\nComplaint: The knee hurts.", "en", 61000, "latched", 3})));

    // The history is refused without the sign-in cookie.
    EXPECT_EQ(history(false).status, 401);
    const auto listed = nlohmann::json::parse(history(true).body);
    // The dictation kept second comes first. The gesture sent as "hold" is listed as "held", while
    // "latched" stays as it is.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["gesture"], "latched");
    EXPECT_EQ(listed[0]["seconds"], "61.0");
    EXPECT_EQ(listed[0]["template"], "Knee review");
    EXPECT_EQ(listed[0]["text"], "Knee review\nComplaint: The knee hurts.");
    EXPECT_EQ(listed[1]["gesture"], "held");
    EXPECT_EQ(listed[1]["seconds"], "2.5");
    // A dictation kept without a template has a null here, not an empty name.
    EXPECT_TRUE(listed[1]["template"].is_null());
    EXPECT_EQ(listed[1]["text"], "hello there");
}

// Fed as the program sends audio: frames of 1,024 samples.
std::vector<fake::Heard> hear_all(fake::Listener& listener, const std::vector<std::int16_t>& samples) {
    std::vector<fake::Heard> heard;
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        // The last frame may be shorter: 2,500 samples go out as 1,024, 1,024 and 452.
        const auto size = std::min<std::size_t>(1024, samples.size() - at);
        for (auto& words : listener.hear(audio::samples_to_bytes({samples.data() + at, size}))) {
            heard.push_back(std::move(words));
        }
    }
    return heard;
}

TEST(EnglishSpeech, HearsInterimWordsAndTheFinalWordsAtAPause) {
    const auto samples = spoken(SPOKEN, 0.3, 1.0);
    if (samples.empty()) {
        GTEST_SKIP() << "espeak-ng or sox is missing";
    }
    auto listener = speech().listen();
    const auto heard = hear_all(*listener, samples);
    ASSERT_FALSE(heard.empty());
    EXPECT_FALSE(heard.front().is_final) << "interim words while the phrase is spoken";
    // The pause after the phrase ends the utterance before the audio does.
    ASSERT_TRUE(heard.back().is_final) << heard.back().words;
    EXPECT_GE(heard_of_spoken(heard.back().words), 2u) << heard.back().words;
    // Once the final words are out nothing is pending, so `finish` has to give nothing rather than
    // repeat them.
    EXPECT_FALSE(listener->holds_words());
    EXPECT_FALSE(listener->finish());
}

TEST(EnglishSpeech, FinishGivesTheFinalWordsOfAnUtteranceCutShort) {
    // No pause follows the phrase, so nothing ends the utterance while the audio is fed and the
    // words heard stay interim.
    const auto samples = spoken(SPOKEN, 0.3, 0.0);
    if (samples.empty()) {
        GTEST_SKIP() << "espeak-ng or sox is missing";
    }
    auto listener = speech().listen();
    for (const auto& words : hear_all(*listener, samples)) {
        EXPECT_FALSE(words.is_final) << words.words;
    }
    ASSERT_TRUE(listener->holds_words());
    const auto last = listener->finish();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->is_final);
    EXPECT_GE(heard_of_spoken(last->words), 2u) << last->words;
    // `finish` uses up the pending words, so a second call would have none to give.
    EXPECT_FALSE(listener->holds_words());
}

} // namespace
