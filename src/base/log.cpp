#include "base/log.hpp"

#include "base/text.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

namespace base::log {

namespace {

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
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// One file of at most max_file_bytes: a record that would take a non-empty file past the limit deletes
// it and starts a new one, so no older copy is kept.
class LimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit LimitedFileSink(std::filesystem::path path) : path_(std::move(path)) {
        std::error_code ec;
        size_ = std::filesystem::exists(path_, ec) ? std::filesystem::file_size(path_, ec) : 0;
        if (ec) {
            size_ = 0;
        }
        file_.open(path_, std::ios::binary | std::ios::app);
    }
    bool is_open() const { return file_.is_open(); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        if (size_ > 0 && size_ + buf.size() > max_file_bytes) {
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

} // namespace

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
        std::lock_guard lock(state_->mutex);
        state_->records.push_back(Capture::Record{std::string(msg.logger_name.data(), msg.logger_name.size()),
                                                  msg.level,
                                                  std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

  private:
    std::shared_ptr<Capture::State> state_;
};

} // namespace

std::string format_line(const spdlog::details::log_msg& msg) {
    const std::time_t t = std::chrono::system_clock::to_time_t(msg.time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                       level_name(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
    Outputs& out = outputs();
    std::lock_guard lock(out.mutex);
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    auto made = std::make_shared<spdlog::logger>(target, out.dist);
    made->set_level(spdlog::level::info);
    made->flush_on(spdlog::level::trace);
    spdlog::register_logger(made);
    return made;
}

std::optional<std::filesystem::path> default_file() {
    std::filesystem::path base;
    if (auto local = env("LOCALAPPDATA")) {
        base = *local;
    } else if (auto data = env("XDG_DATA_HOME")) {
        base = *data;
    } else if (auto home = env("HOME")) {
        base = std::filesystem::path(*home) / ".local" / "share";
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
    out.dist->set_formatter(std::make_unique<LineFormatter>());
}

Capture::Capture() : state_(std::make_shared<State>()) {
    auto sink = std::make_shared<CaptureSink>(state_);
    outputs().dist->add_sink(sink);
}

Capture::~Capture() {
    auto& dist = outputs().dist;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> keep;
    for (const auto& existing : dist->sinks()) {
        if (auto capture = std::dynamic_pointer_cast<CaptureSink>(existing);
            capture && capture->owns(state_)) {
            continue;
        }
        keep.push_back(existing);
    }
    dist->set_sinks(std::move(keep));
}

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

void Capture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

} // namespace base::log
