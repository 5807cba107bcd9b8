# SPDX-License-Identifier: MIT
# The program's code, one list per library (src/CMakeLists.txt).
# Text, processes, descriptors, random intervals: knows nothing of ferolan.
set(FEROLAN_UTIL_SOURCES
  core/util/memory_reserve.cpp
  core/util/process.cpp
  core/util/backoff.cpp
  core/util/go_duration.cpp
  core/util/random_interval.cpp
  core/util/text.cpp
  core/util/text_pair.cpp
  core/util/timestamp.cpp
  core/util/write_all.cpp
)
list(TRANSFORM FEROLAN_UTIL_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# HTTP transport over libcurl, TLS: knows nothing of Gitea or GitHub.
set(FEROLAN_NET_SOURCES
  core/net/curl_handle.cpp
  core/net/easy_handle_pool.cpp
  core/net/host_tokens.cpp
  core/net/http_transport.cpp
  core/net/reply_date.cpp
  core/net/reply_silence.cpp
  core/net/tls_session_cache.cpp
  core/net/trust_store.cpp
  core/net/url_credentials.cpp
  core/net/url_origin.cpp
  core/net/web_address.cpp
)
list(TRANSFORM FEROLAN_NET_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# What became of an entry: its outcome, the kinds, a refusal of the whole run.
set(FEROLAN_OUTCOME_SOURCES
  core/outcome/outcome.cpp
  core/outcome/run_refusal.cpp
)
list(TRANSFORM FEROLAN_OUTCOME_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# The report file, the earlier report read back, the summary, the hiding of secrets.
set(FEROLAN_REPORT_SOURCES
  core/report/earlier_report.cpp
  core/report/report_lock.cpp
  core/report/report_file.cpp
  core/report/run_summary.cpp
  core/report/secret_hider.cpp
)
list(TRANSFORM FEROLAN_REPORT_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# Scheduling: the workers, the --jobs auto limiter and its gate, the stop signals, the output
# threads, and the logger with its progress monitor.
set(FEROLAN_RUN_SOURCES
  core/run/concurrency_gate.cpp
  core/run/concurrency_limiter.cpp
  core/run/output_thread.cpp
  core/run/stop_signals.cpp
  core/run/worker_pool.cpp
  core/utils.cpp
)
list(TRANSFORM FEROLAN_RUN_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# What is Gitea's own: the migration request, repository names, refusals of a whole run.
set(FEROLAN_GITEA_SOURCES
  core/gitea/conflict_settling.cpp
  core/gitea/held_name.cpp
  core/gitea/destination_check.cpp
  core/gitea/error_message.cpp
  core/gitea/held_listing.cpp
  core/gitea/held_repository.cpp
  core/gitea/migration_leftover.cpp
  core/gitea/migration_request.cpp
  core/gitea/mirror_upkeep.cpp
  core/gitea/organisation_creation.cpp
  core/gitea/owner_name.cpp
  core/gitea/path_segment.cpp
  core/gitea/repository_name.cpp
  core/gitea/repository_removal.cpp
  core/gitea/same_source.cpp
  core/gitea/unknown_settling.cpp
  core/gitea/whole_run_refusal.cpp
  core/repo_creator.cpp
)
list(TRANSFORM FEROLAN_GITEA_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# GitHub's API: client, listing, rate limits, filters, discovery.
set(FEROLAN_GITHUB_SOURCES
  core/github/api_fetch.cpp
  core/github/github_client.cpp
  core/github/github_listing.cpp
  core/github/listing_walk.cpp
  core/github/page_numbers.cpp
  core/github/page_walk.cpp
  core/github/pages_ahead.cpp
  core/github/rate_limit.cpp
  core/github/repository_filter.cpp
)
list(TRANSFORM FEROLAN_GITHUB_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# The other forges' APIs: the kind of a server, its client, GitLab's and Gitea's listings.
set(FEROLAN_FORGES_SOURCES
  core/forges/account_address.cpp
  core/forges/forge_client.cpp
  core/forges/forge_kind.cpp
  core/forges/forge_listing.cpp
  core/forges/forge_probe.cpp
  core/forges/forge_walk.cpp
)
list(TRANSFORM FEROLAN_FORGES_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# The list file, the mirror list made from it, and the netrc file.
set(FEROLAN_INPUT_SOURCES
  core/input/list_file.cpp
  core/input/mirror_list.cpp
  core/input/netrc_file.cpp
)
list(TRANSFORM FEROLAN_INPUT_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# The command line: the table of options, the scanner of the arguments, the checks of values.
set(FEROLAN_ARGUMENTS_SOURCES
  core/argument_parser.cpp
  core/cli/argument_scanner.cpp
  core/cli/group_template.cpp
  core/cli/option_table.cpp
  core/cli/value_checks.cpp
)
list(TRANSFORM FEROLAN_ARGUMENTS_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# The run's phases, from the parsed command line to the exit status.
set(FEROLAN_APP_SOURCES
  core/app/continuation.cpp
  core/app/destination_step.cpp
  core/app/diagnostics.cpp
  core/app/discovery_sources.cpp
  core/app/discovery_step.cpp
  core/app/dry_run.cpp
  core/app/entry_migration.cpp
  core/app/listed_names.cpp
  core/app/migration_phase.cpp
  core/app/migration_plan.cpp
  core/app/mirror_sync.cpp
  core/app/name_lookups.cpp
  core/app/netrc_step.cpp
  core/app/owner_step.cpp
  core/app/outcome_settling.cpp
  core/app/run_driver.cpp
  core/app/run_ledger.cpp
)
list(TRANSFORM FEROLAN_APP_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
# Definitions every translation unit of the program is built with.
set(FEROLAN_CORE_DEFINITIONS SPDLOG_FMT_EXTERNAL)
