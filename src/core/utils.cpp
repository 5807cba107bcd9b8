// SPDX-License-Identifier: MIT
#include "core/utils.hpp"

#include "core/worker_pool.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
// must be able to say so.
class CheckedSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    CheckedSink(std::FILE* target, bool colours) : target_(target), colours_(colours) {}

    [[nodiscard]] int first_error() const { return first_error_.load(); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        msg.color_range_start = 0;
        msg.color_range_end = 0;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        const std::string_view text(formatted.data(), formatted.size());
        std::string record;
        if (colours_ && msg.color_range_end > msg.color_range_start) {
            record.reserve(text.size() + 16);
            record.append(text.substr(0, msg.color_range_start));
            // Red for ERROR, green for INFO: the only levels the log uses.
            record.append(msg.level == spdlog::level::err ? "\033[31m" : "\033[32m");
            record.append(
                text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
            record.append("\033[m");
            record.append(text.substr(msg.color_range_end));
        } else {
            record.assign(text);
        }
        errno = 0;
        if (std::fwrite(record.data(), 1, record.size(), target_) != record.size()) {
            remember(errno);
        }
        flush_();
    }

    void flush_() override {
        errno = 0;
        if (std::fflush(target_) != 0) {
            remember(errno);
        }
    }

private:
    // Only the first failure is kept: it is the cause, later ones follow from it.
    void remember(int error) {
        int none = 0;
        first_error_.compare_exchange_strong(none, error != 0 ? error : EIO);
    }

    std::FILE* target_;
    bool colours_;
    std::atomic<int> first_error_{0};
};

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

    auto result = std::make_shared<spdlog::logger>("ferolan", std::move(sink));
    result->set_level(spdlog::level::debug);
    return result;
}

int write_error(const spdlog::logger& log) {
    for (const spdlog::sink_ptr& sink : log.sinks()) {
        if (const auto* checked = dynamic_cast<const CheckedSink*>(sink.get())) {
            if (const int error = checked->first_error(); error != 0) {
                return error;
            }
        }
    }
    return 0;
}

spdlog::logger& logger() {
    static const std::shared_ptr<spdlog::logger> instance = make_logger(stdout, colours_wanted());
    return *instance;
}

void threads_ready_statistic(const WorkerPool& threads) {
    threads_ready_statistic(threads, [] { std::this_thread::sleep_for(PROGRESS_ROUND); });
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
