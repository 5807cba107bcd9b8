// SPDX-License-Identifier: MIT
#include "tests/support/run_arguments.hpp"

#include "tests/support/program.hpp"

#include <utility>

namespace testsupport {

// Collects a command line in one vector, starting from the program's path and growing at the end.
// The public constructors and without_server() all hand their first arguments to the private
// constructor; the option methods go through add(), which returns the object so that calls can be
// chained. Nothing is checked or replaced, so an option given twice appears twice.
RunArguments::RunArguments(std::vector<std::string> argv) : argv_(std::move(argv)) {}

RunArguments::RunArguments(const std::string& gitea_url) : RunArguments(gitea_url, TOKEN) {}

RunArguments::RunArguments(const std::string& gitea_url, std::string_view token)
    : RunArguments({ferolan(), "-t", std::string(token), "-l", gitea_url}) {}

RunArguments RunArguments::without_server(std::string_view token) {
    return RunArguments({ferolan(), "-t", std::string(token)});
}

RunArguments& RunArguments::urls(const std::vector<std::string>& urls) {
    // Goes in on its own because add() with an empty list appends nothing.
    argv_.emplace_back("-u");
    return add(urls);
}

RunArguments& RunArguments::list_file(const std::string& path) {
    return add({"-f", path});
}

RunArguments& RunArguments::jobs(std::size_t jobs) {
    return add({"-j", std::to_string(jobs)});
}

RunArguments& RunArguments::github_token(std::string_view token) {
    return add({"-T", std::string(token)});
}

RunArguments& RunArguments::api(const std::string& url) {
    return add({"--api", url});
}

RunArguments& RunArguments::report(const std::string& path) {
    return add({"--report", path});
}

RunArguments& RunArguments::continue_from(const std::string& path) {
    return add({"--continue", path});
}

RunArguments& RunArguments::skip_existing() {
    return add({"--skip-existing"});
}

RunArguments& RunArguments::wait(long seconds) {
    return add({"--wait", std::to_string(seconds)});
}

RunArguments& RunArguments::add(const std::vector<std::string>& arguments) {
    argv_.insert(argv_.end(), arguments.begin(), arguments.end());
    return *this;
}

std::vector<std::string> RunArguments::under(const std::vector<std::string>& wrapper) const {
    // The wrapper comes first because it is the command that gets started, with the program as its
    // argument.
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), argv_.begin(), argv_.end());
    return argv;
}

std::vector<std::string> addresses(std::string_view prefix, const std::vector<std::string>& names) {
    std::vector<std::string> urls;
    urls.reserve(names.size());
    for (const std::string& name : names) {
        // Joined with no separator, so the prefix must bring its own trailing slash.
        urls.push_back(std::string(prefix) + name);
    }
    return urls;
}

} // namespace testsupport
