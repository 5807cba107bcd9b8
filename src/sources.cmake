# SPDX-License-Identifier: MIT
# The program's code, listed once for the program and for the fuzzers' own build of it.
set(FEROLAN_CORE_SOURCES
  core/argument_parser.cpp
  core/curl_handle.cpp
  core/discovery_step.cpp
  core/dry_run.cpp
  core/github_client.cpp
  core/github_discovery.cpp
  core/github_listing.cpp
  core/http_transport.cpp
  core/list_file.cpp
  core/mirror_list.cpp
  core/outcome.cpp
  core/output_thread.cpp
  core/process.cpp
  core/random_interval.cpp
  core/rate_limit.cpp
  core/repo_creator.cpp
  core/report_file.cpp
  core/repository_filter.cpp
  core/run_driver.cpp
  core/run_ledger.cpp
  core/run_refusal.cpp
  core/run_summary.cpp
  core/secret_hider.cpp
  core/stop_signals.cpp
  core/text.cpp
  core/tls_session_cache.cpp
  core/trust_store.cpp
  core/url_origin.cpp
  core/utils.cpp
  core/worker_pool.cpp
)
list(TRANSFORM FEROLAN_CORE_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# Definitions every translation unit of the program is built with.
set(FEROLAN_CORE_DEFINITIONS SPDLOG_FMT_EXTERNAL)
