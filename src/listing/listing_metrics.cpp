// The listing's figures for Prometheus, in its text format (version 0.0.4),
// as node_exporter's textfile collector reads them from a file.
#include "listing/queue_listing.h"

#include "base/civil_time.h"
#include "report/safe_text.h"

namespace zorvin {

namespace {

// A label value: the bytes shown safe (printable ASCII, so valid UTF-8),
// then the backslash, the double quote and the line feed escaped as the
// format asks.
std::string label_value(std::string_view text) {
  std::string out;
  // The escapes are put in after safe_text has run, so a backslash in its result is doubled as
  // well. The bytes a"b come out as a\"b.
  for (char c : safe_text(text)) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// name and help are views, so they must point at text that outlives the gauge, as the string
// literals below do; value is the figure already written out.
struct Gauge {
  std::string_view name;
  std::string_view help;
  std::string value;
};

// Puts the same spool label on each figure, which keeps the figures of several directories apart.
// The format allows one TYPE line for a metric, ahead of its samples, so a name may stand in
// figures only once.
std::string gauges(const std::string& directory, const std::vector<Gauge>& figures) {
  const std::string labels = "{spool=\"" + label_value(directory) + "\"}";
  std::string text;
  for (const Gauge& gauge : figures) {
    text += "# HELP " + std::string(gauge.name) + " " + std::string(gauge.help) + "\n";
    text += "# TYPE " + std::string(gauge.name) + " gauge\n";
    text += std::string(gauge.name) + labels + " " + gauge.value + "\n";
  }
  return text;
}

Gauge state_gauge(CheckState state) {
  // The number of the enumerator is what goes out, so renumbering CheckState would change the
  // meaning of the figure for whoever reads it.
  return {"zorvin_check_status",
          "The status zorvin --check gives: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.",
          std::to_string(static_cast<int>(state))};
}

} // namespace

// The state is handed in, not worked out here. The counts come from counts_of, as those of
// check_status do, so the two agree on one listing.
std::string format_metrics(const QueueListing& listing, CheckState state) {
  const ListingCounts counts = counts_of(listing);
  std::vector<Gauge> figures = {
      state_gauge(state),
      {"zorvin_requests_waiting", "Requests waiting in the spool for a run.",
       std::to_string(counts.waiting)},
      {"zorvin_oldest_request_age_seconds",
       "How long the oldest waiting request has waited since it arrived; 0 when none waits.",
       std::to_string(counts.oldest)},
      {"zorvin_requests_failed", "Waiting requests that a run failed with.",
       std::to_string(counts.failed)},
      {"zorvin_requests_held", "Requests set aside in hold/.", std::to_string(listing.held.size())},
      {"zorvin_files_passed_over", "Files that look like requests and that every run passes over.",
       std::to_string(counts.passed_over)},
      {"zorvin_queued_blocks", "Whole blocks in MAIL.IN, waiting for zorvin --collect.",
       std::to_string(listing.queue_blocks)},
      {"zorvin_free_request_names",
       "Request names zorvin --submit can still drop a request off under.",
       std::to_string(listing.free_names)},
  };
  // Left out when unknown: a 0 would read as a request served in 1970.
  if (listing.last_served_ns) {
    figures.push_back({"zorvin_last_served_timestamp_seconds",
                       "When a run last served a request, in seconds since 1970, as the journal "
                       "tells it.",
                       std::to_string(epoch_seconds(*listing.last_served_ns))});
  }
  return gauges(listing.directory, figures);
}

// For a caller with a state but no listing: the other figures are absent, where zeros would claim
// an empty queue.
std::string format_metrics(const std::string& directory, CheckState state) {
  return gauges(directory, {state_gauge(state)});
}

} // namespace zorvin
