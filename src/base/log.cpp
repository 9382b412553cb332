/*
 * Sends log records through one shared distributing sink to standard output, a size-limited file
 * and in-memory captures. Ordinary loggers call that sink on the caller's thread. Deferred ones
 * only put a copy of the record in a queue, and a single writer thread passes it on to the same
 * sink. Initialisation replaces the sink's list of outputs, so loggers handed out earlier follow
 * without being touched. Flushing first empties the queue and then flushes the shared sink, in
 * that order, so that queued records are included.
 */
#include "base/log.hpp"

#include "base/path_text.hpp"
#include "base/text.hpp"

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <thread>

namespace base::log {

namespace {

// Critical has no word of its own and reads as ERROR; the default covers the values that are not
// record levels.
const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical:
        return "ERROR";
    default:
        return "OFF";
    }
}

class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string line = format_line(msg);
        dest.append(line.data(), line.data() + line.size());
        dest.push_back('\n');
    }
    // The distributing sink gives each of its outputs a formatter of its own through this.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// One file of at most max_file_bytes: a record that would take a non-empty file past the limit deletes
// it and starts a new one, so no older copy is kept.
class LimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit LimitedFileSink(std::filesystem::path path) : path_(std::move(path)) {
        std::error_code ec;
        size_ = std::filesystem::exists(path_, ec) ? std::filesystem::file_size(path_, ec) : 0;
        // file_size reports failure as the largest possible number, which would spoil the sum in
        // sink_it_, so any error counts as an empty file.
        if (ec) {
            size_ = 0;
        }
        // Append keeps the records of earlier runs, which size_ already counts. Binary stops
        // Windows from writing each line break as two bytes, so size_ matches the file.
        file_.open(path_, std::ios::binary | std::ios::app);
    }
    bool is_open() const { return file_.is_open(); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // With 39,950 bytes in the file, a 50-byte line still fits at exactly 40,000, while a
        // 60-byte line would make 40,010 and starts the file again. The test for a non-empty file
        // lets a single record longer than the limit be written whole.
        if (size_ > 0 && size_ + buf.size() > max_file_bytes) {
            // Closed before removal, because Windows does not normally delete a file that is open.
            // If the removal fails, truncating still empties it.
            file_.close();
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            file_.open(path_, std::ios::binary | std::ios::trunc);
            size_ = 0;
        }
        file_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        file_.flush();
        size_ += buf.size();
    }
    void flush_() override { file_.flush(); }

  private:
    std::filesystem::path path_;
    std::ofstream file_;
    std::size_t size_ = 0;
};

// Every logger writes to this one sink; `init` and captures change what it forwards to.
struct Outputs {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // Makes the lookup and the registration in `logger` one step.
    std::mutex mutex;
    Outputs() {
        dist->set_formatter(std::make_unique<LineFormatter>());
        dist->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    }
};

Outputs& outputs() {
    static Outputs* instance = new Outputs(); // never destroyed: threads may log during exit
    return *instance;
}

// The writer of the deferred loggers: a queue and one thread, made on first use and never destroyed,
// since the hook may log during exit.
class HandOff {
  public:
    static constexpr std::size_t MAX_WAITING = 4'096;

    // The thread starts in the constructor's body, when the mutex, conditions and queue below
    // already exist. It is detached and uses `this`, so the object must never be destroyed.
    explicit HandOff(std::function<void()> on_start) {
        std::thread([this, on_start = std::move(on_start)] {
            if (on_start) {
                on_start();
            }
            run();
        }).detach();
    }

    // A full queue loses its front record before the new one is added: at 4,096 waiting, one goes
    // and one comes, and the length stays 4,096.
    void post(const spdlog::details::log_msg& msg) {
        std::lock_guard lock(mutex_);
        if (waiting_.size() >= MAX_WAITING) {
            waiting_.pop_front();
        }
        // A log_msg only views the caller's text, so the queue stores a buffer that owns a copy.
        waiting_.emplace_back(msg);
        wake_.notify_one();
    }

    void drain() {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: `run` removes a record before writing it, and writing_
        // covers that gap. Records posted during the wait are waited for too.
        drained_.wait(lock, [this] { return waiting_.empty() && !writing_; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !waiting_.empty(); });
            spdlog::details::log_msg_buffer msg = std::move(waiting_.front());
            waiting_.pop_front();
            writing_ = true;
            // Written without the lock, so that `post` waits only for short queue operations and
            // not for the disk.
            lock.unlock();
            outputs().dist->log(msg);
            lock.lock();
            writing_ = false;
            if (waiting_.empty()) {
                drained_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<spdlog::details::log_msg_buffer> waiting_;
    bool writing_ = false;
};

std::mutex hand_off_mutex;
HandOff* hand_off = nullptr;

// Formatting and flushing belong to the outputs behind the writer thread, so those calls do
// nothing here.
class HandOffSink final : public spdlog::sinks::sink {
  public:
    explicit HandOffSink(HandOff& writer) : writer_(writer) {}
    void log(const spdlog::details::log_msg& msg) override { writer_.post(msg); }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    HandOff& writer_;
};

} // namespace

// Shared by a Capture and its sink, so the records stay valid for whichever of the two lives
// longer.
struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit CaptureSink(std::shared_ptr<Capture::State> state) : state_(std::move(state)) {}
    bool owns(const std::shared_ptr<Capture::State>& state) const { return state == state_; }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The sink's own mutex only orders writers; this one also keeps out the Capture methods
        // that read or clear the records.
        std::lock_guard lock(state_->mutex);
        state_->records.push_back(
            Capture::Record{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                            std::string(msg.payload.data(), msg.payload.size()), std::this_thread::get_id()});
    }
    void flush_() override {}

  private:
    std::shared_ptr<Capture::State> state_;
};

} // namespace

std::string format_line(const spdlog::details::log_msg& msg) {
    // The calendar of <chrono> rather than gmtime_r, which Windows lacks.
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(msg.time);
    // Splits the time into whole days and the rest: 90,061 seconds after the epoch is day 1 and
    // 3,661 seconds, printed as [1970-01-02][01:01:01]. Fractions of a second are rounded down.
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                       level_name(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    Outputs& out = outputs();
    std::lock_guard lock(out.mutex);
    // Registering a name twice makes spdlog throw, so an existing logger is returned as it is.
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    auto made = std::make_shared<spdlog::logger>(target, out.dist);
    made->set_level(spdlog::level::info);
    // Trace is the lowest level, so each record that is written is also flushed.
    made->flush_on(spdlog::level::trace);
    spdlog::register_logger(made);
    return made;
}

std::shared_ptr<spdlog::logger> deferred_logger(const std::string& target,
                                                std::function<void()> on_writer_start) {
    HandOff* writer = nullptr;
    {
        std::lock_guard lock(hand_off_mutex);
        // Only the call that creates the writer uses its start function; later calls share the
        // same queue and their function is ignored.
        if (hand_off == nullptr) {
            hand_off = new HandOff(std::move(on_writer_start)); // never destroyed, as the outputs
        }
        writer = hand_off;
    }
    auto made = std::make_shared<spdlog::logger>(target, std::make_shared<HandOffSink>(*writer));
    made->set_level(spdlog::level::info);
    return made;
}

void flush() {
    HandOff* writer = nullptr;
    {
        // The lock covers only the reading of the pointer, so that `deferred_logger` is not held
        // up while the queue drains. The pointer is null until the first deferred logger is made.
        std::lock_guard lock(hand_off_mutex);
        writer = hand_off;
    }
    if (writer != nullptr) {
        writer->drain();
    }
    outputs().dist->flush();
}

// The first variable found decides, and the disk is not checked. HOME alone needs the added
// folders, as the other two already name a data folder.
std::optional<std::filesystem::path> default_file() {
    std::filesystem::path base;
    if (auto local = env("LOCALAPPDATA")) {
        base = utf8_path(*local);
    } else if (auto data = env("XDG_DATA_HOME")) {
        base = utf8_path(*data);
    } else if (auto home = env("HOME")) {
        base = utf8_path(*home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / "ai.orvane.desktop" / "logs" / "orvane.log";
}

void init(bool to_stdout, std::optional<std::filesystem::path> file) {
    Outputs& out = outputs();
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    if (to_stdout) {
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    }
    if (file) {
        std::error_code ec;
        // An error here is ignored, since a missing folder shows up as a failed open just below.
        std::filesystem::create_directories(file->parent_path(), ec);
        auto sink = std::make_shared<LimitedFileSink>(*file);
        if (sink->is_open()) {
            sinks.push_back(sink);
        } else {
            std::cerr << "could not open the log file " << file->string() << "\n";
        }
    }
    // Captures stay attached across a re-initialisation.
    for (const auto& existing : out.dist->sinks()) {
        if (std::dynamic_pointer_cast<CaptureSink>(existing)) {
            sinks.push_back(existing);
        }
    }
    out.dist->set_sinks(std::move(sinks));
    // Must follow set_sinks: the distributing sink hands the formatter to the outputs it holds at
    // that moment.
    out.dist->set_formatter(std::make_unique<LineFormatter>());
}

Capture::Capture() : state_(std::make_shared<State>()) {
    auto sink = std::make_shared<CaptureSink>(state_);
    outputs().dist->add_sink(sink);
}

Capture::~Capture() {
    auto& dist = outputs().dist;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> keep;
    // Matching on the state removes this capture's sink alone; other captures and outputs keep
    // their places.
    for (const auto& existing : dist->sinks()) {
        if (auto capture = std::dynamic_pointer_cast<CaptureSink>(existing);
            capture && capture->owns(state_)) {
            continue;
        }
        keep.push_back(existing);
    }
    dist->set_sinks(std::move(keep));
}

// Returns a copy, so the caller can read it while logging goes on.
std::vector<Capture::Record> Capture::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

bool Capture::contains(spdlog::level::level_enum level,
                       std::string_view target,
                       std::string_view message) const {
    std::lock_guard lock(state_->mutex);
    for (const Record& r : state_->records) {
        if (r.level == level && r.target == target && r.message == message) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Capture::messages(std::string_view target) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const Record& r : state_->records) {
        if (r.target == target) {
            out.push_back(r.message);
        }
    }
    return out;
}

// The sink stays attached, so later records are still collected.
void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

} // namespace base::log
