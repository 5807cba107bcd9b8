// SPDX-License-Identifier: MIT
#include "core/utils.hpp"

#include "core/run/output_thread.hpp"
#include "core/run/worker_pool.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace core {
namespace {

// spdlog's own level names are lower case; the log shows them in capitals.
class UpperCaseLevel final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm& /*time*/,
                spdlog::memory_buf_t& dest) override {
        const spdlog::string_view_t name = spdlog::level::to_string_view(msg.level);
        for (const char c : name) {
            dest.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperCaseLevel>();
    }
};

// Cyan time, the level in its own colour (the sink's colour range, %^...%$), magenta message;
// every coloured span is closed by a reset of its own.
constexpr const char* COLOURED_PATTERN =
    "\033[36m%d.%m.%Y %H:%M:%S\033[0m | %^%*%$ | \033[35m%v\033[0m";
constexpr const char* PLAIN_PATTERN = "%d.%m.%Y %H:%M:%S | %* | %v";

// Writes each record to its file in one piece and flushes it, as spdlog's colour sink does, but
// checks both: a log on a full disk, a hung-up terminal or a closed pipe is lost, and the run
// must be able to say so. The writing is done by an output thread of the sink's own, so a
// caller only formats and queues: a reader that stops reading stalls that thread alone.
class CheckedSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    CheckedSink(std::FILE* target, bool colours) : target_(target), colours_(colours) {}

    [[nodiscard]] int first_error() const { return first_error_.load(); }
    [[nodiscard]] bool ran_out_of_memory() const { return out_of_memory_.load(); }
    bool wait_until_written(std::optional<OutputThread::Clock::time_point> deadline) {
        return writer_.wait_until_idle(deadline);
    }
    void note_out_of_memory() { out_of_memory_.store(true); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        try {
            if (!writer_.post([this, record = format_record(msg)] { write(record); })) {
                note_out_of_memory();
            }
        } catch (const std::bad_alloc&) {
            // The record is lost; the run says that memory ran out.
            note_out_of_memory();
        }
    }

    // Waits until every record so far is written: spdlog's flush() keeps its meaning.
    void flush_() override { writer_.wait_until_idle(); }

private:
    std::string format_record(const spdlog::details::log_msg& msg) {
        spdlog::details::log_msg coloured = msg;
        coloured.color_range_start = 0;
        coloured.color_range_end = 0;
        spdlog::memory_buf_t formatted;
        formatter_->format(coloured, formatted);
        const std::string_view text(formatted.data(), formatted.size());
        std::string record;
        if (colours_ && coloured.color_range_end > coloured.color_range_start) {
            record.reserve(text.size() + 16);
            record.append(text.substr(0, coloured.color_range_start));
            // Red for ERROR, green for INFO: the only levels the log uses.
            record.append(msg.level == spdlog::level::err ? "\033[31m" : "\033[32m");
            record.append(text.substr(coloured.color_range_start,
                                      coloured.color_range_end - coloured.color_range_start));
            record.append("\033[m");
            record.append(text.substr(coloured.color_range_end));
        } else {
            record.assign(text);
        }
        return record;
    }

    // On the output thread.
    void write(const std::string& record) {
        errno = 0;
        if (std::fwrite(record.data(), 1, record.size(), target_) != record.size()) {
            remember(errno);
        }
        errno = 0;
        if (std::fflush(target_) != 0) {
            remember(errno);
        }
    }

    // Only the first failure is kept: it is the cause, later ones follow from it.
    void remember(int error) {
        int none = 0;
        first_error_.compare_exchange_strong(none, error != 0 ? error : EIO);
    }

    std::FILE* target_;
    bool colours_;
    std::atomic<int> first_error_{0};
    std::atomic<bool> out_of_memory_{false};
    // Last: its destructor writes what is queued while the rest is still there.
    OutputThread writer_;
};

CheckedSink* checked_sink(const spdlog::logger& log) {
    for (const spdlog::sink_ptr& sink : log.sinks()) {
        if (auto* checked = dynamic_cast<CheckedSink*>(sink.get())) {
            return checked;
        }
    }
    return nullptr;
}

// The cross-tool convention: NO_COLOR set to anything but the empty string turns colours off.
bool colours_wanted() {
    const char* const no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || *no_colour == '\0';
}

} // namespace

std::shared_ptr<spdlog::logger> make_logger(std::FILE* target, bool colours) {
    auto sink = std::make_shared<CheckedSink>(target, colours);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string("\n"));
    formatter->add_flag<UpperCaseLevel>('*').set_pattern(colours ? COLOURED_PATTERN
                                                                 : PLAIN_PATTERN);
    sink->set_formatter(std::move(formatter));

    // spdlog's own handler of a failed record writes to standard error; the sink keeps its
    // failures itself, and what spdlog catches beyond it is a record lost to memory.
    CheckedSink* const checked = sink.get();
    auto result = std::make_shared<spdlog::logger>("ferolan", std::move(sink));
    result->set_level(spdlog::level::debug);
    result->set_error_handler(
        [checked](const std::string& /*why*/) { checked->note_out_of_memory(); });
    return result;
}

Result<void, std::error_code> log_written(const spdlog::logger& log) {
    CheckedSink* const sink = checked_sink(log);
    if (sink == nullptr) {
        return {};
    }
    sink->wait_until_written(std::nullopt);
    if (const int error = sink->first_error(); error != 0) {
        return std::error_code(error, std::generic_category());
    }
    return {};
}

bool wait_until_logged(const spdlog::logger& log,
                       std::optional<std::chrono::steady_clock::time_point> deadline) {
    CheckedSink* const sink = checked_sink(log);
    return sink == nullptr || sink->wait_until_written(deadline);
}

bool log_ran_out_of_memory(const spdlog::logger& log) {
    const CheckedSink* const sink = checked_sink(log);
    return sink != nullptr && sink->ran_out_of_memory();
}

spdlog::logger& logger() {
    static const std::shared_ptr<spdlog::logger> instance = make_logger(stdout, colours_wanted());
    return *instance;
}

std::chrono::milliseconds progress_round() {
    // Read only by the tests, whose runs would otherwise each wait out a closing round.
    const char* const text = std::getenv("FEROLAN_PROGRESS_ROUND_MS");
    if (text == nullptr || *text == '\0') {
        return PROGRESS_ROUND;
    }
    constexpr long long HOUR = 3'600'000;
    long long milliseconds = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return PROGRESS_ROUND;
        }
        milliseconds = milliseconds * 10 + (*c - '0');
        if (milliseconds > HOUR) {
            return PROGRESS_ROUND;
        }
    }
    return milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : PROGRESS_ROUND;
}

void threads_ready_statistic(const WorkerPool& threads, const std::stop_token& stop) {
    const std::chrono::milliseconds round = progress_round();
    threads_ready_statistic(threads, [&] {
        const auto deadline = std::chrono::steady_clock::now() + round;
        // Nothing to wait for but the stop; once it comes, the pool's end ends the round.
        std::mutex unused;
        std::condition_variable_any stopped;
        std::unique_lock lock(unused);
        if (stopped.wait_until(lock, stop, deadline, [] { return false; }); stop.stop_requested()) {
            threads.wait_done_until(deadline);
        }
    });
}

void threads_ready_statistic(const WorkerPool& threads, const std::function<void()>& pause) {
    for (;;) {
        // Read before the count: once the pool is done, the count is final.
        const bool done = threads.done();
        const std::size_t finished = threads.finished();
        const double share =
            static_cast<double>(finished) / static_cast<double>(threads.size()) * 100.0;
        const auto percentage = static_cast<long long>(share);

        pause();

        if (percentage > 0 && percentage < 100) {
            logger().info(fmt::format("Ready: {}%", percentage));
        }
        if (done) {
            logger().info("Ready: 100%");
            return;
        }
    }
}

} // namespace core
