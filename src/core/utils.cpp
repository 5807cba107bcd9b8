// SPDX-License-Identifier: MIT
#include "core/utils.hpp"

#include "core/worker_pool.hpp"

#include <cctype>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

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
constexpr const char* LOG_PATTERN = "\033[36m%d.%m.%Y %H:%M:%S\033[0m | %^%*%$ | \033[35m%v\033[0m";

} // namespace

std::shared_ptr<spdlog::logger> make_logger(std::FILE* target) {
    using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    auto sink = std::make_shared<Sink>(target, spdlog::color_mode::always);
    sink->set_color(spdlog::level::info, sink->green);
    sink->set_color(spdlog::level::err, sink->red);

    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string("\n"));
    formatter->add_flag<UpperCaseLevel>('*').set_pattern(LOG_PATTERN);
    sink->set_formatter(std::move(formatter));

    auto result = std::make_shared<spdlog::logger>("ferolan", std::move(sink));
    result->set_level(spdlog::level::debug);
    result->flush_on(spdlog::level::trace);
    return result;
}

spdlog::logger& logger() {
    static const std::shared_ptr<spdlog::logger> instance = make_logger(stdout);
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
