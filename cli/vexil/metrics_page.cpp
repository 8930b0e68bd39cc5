/*
 * Collects the process's counters and renders them as Prometheus text in two separate steps.
 * TakeMetrics is a coroutine that waits for the per-service sums and then reads the process-wide
 * counters into a plain snapshot. PrometheusText works from that snapshot alone, writing each
 * family's header with Family and then its values with Sample. Label values are escaped where the
 * label text is built, so Sample adds only the braces.
 */
#include "cli/vexil/metrics_page.h"

#include <functional>

#include "platform/active_loops.h"
#include "platform/bound_hits.h"
#include "platform/runtime.h"
#include "platform/stats.h"

namespace cli {
namespace {

using platform::ServiceCounts;

// A label value with its backslashes, quotes and line feeds escaped.
std::string LabelValue(std::string_view text) {
  // A label value a"b comes out as a\"b. Unescaped, a quote would end the value early and a line
  // feed would break the sample line in two.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Called once per family, before its samples, as the format wants. The help text is written
// unescaped, so it must hold no line feed or backslash.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP " + std::string(name) + " " + help + "\n";
  out += "# TYPE " + std::string(name) + " " + type + "\n";
}

void Sample(std::string& out, std::string_view name, const std::string& labels,
            std::int64_t value) {
  // Appended piece by piece: g++ 12 at -O3 takes "{" + labels for an overflow (-Werror).
  out += name;
  // Without labels the braces are left out: "vexil_loops 4" against
  // "vexil_bound_hits_total{bound="x"} 3". The labels must arrive already escaped and joined by
  // commas.
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

// Returned without braces so that a caller can append a further label, as the relayed bytes do
// with the direction.
std::string ServiceLabels(const platform::ServiceLabel& label) {
  return "mode=\"" + LabelValue(label.mode) + "\",listen=\"" + LabelValue(label.listen) + "\"";
}

// One family with one sample per service.
struct ServiceSeries {
  const char* name;
  const char* type;
  const char* help;
  // Computes the sample from one service's counts, so a gauge can be derived from two counters.
  std::function<std::int64_t(const ServiceCounts&)> value;
};

}  // namespace

platform::Task<MetricsSnapshot> TakeMetrics() {
  MetricsSnapshot s;
  auto summing = platform::SumServices();
  // The later reads happen after this wait, and the counters keep moving meanwhile, so the
  // snapshot is not one single instant across all its fields.
  s.services = co_await std::move(summing);
  auto& stats = platform::Stats();
  // Relaxed order is enough because each counter is read for its own value and no other data
  // depends on it.
  s.name_lookups = stats.name_lookups.load(std::memory_order_relaxed);
  s.name_lookup_failures = stats.name_lookup_failures.load(std::memory_order_relaxed);
  s.bound_hits = platform::AllBoundHits();
  s.loops = platform::ServingLoops();
  s.active_loops = platform::ActiveLoops();
  co_return s;
}

std::string PrometheusText(const MetricsSnapshot& snapshot) {
  using C = const ServiceCounts&;
  // Table order is output order. The active gauges are differences: 10 accepted and 7 closed
  // connections give 3 open. Adding a row adds a family with a sample for every service.
  const ServiceSeries series[] = {
      {"vexil_connections_accepted_total", "counter", "TCP connections accepted.",
       [](C c) { return std::int64_t(c.accepted); }},
      {"vexil_connections_active", "gauge", "TCP connections open now.",
       [](C c) { return std::int64_t(c.accepted - c.closed); }},
      {"vexil_connections_failed_total", "counter",
       "TCP connections that ended with an error (not served, or their relay failed).",
       [](C c) { return std::int64_t(c.failed); }},
      {"vexil_udp_exchanges_total", "counter", "UDP exchanges opened (one per client address).",
       [](C c) { return std::int64_t(c.exchanges_opened); }},
      {"vexil_udp_exchanges_active", "gauge", "UDP exchanges open now.",
       [](C c) { return std::int64_t(c.exchanges_opened - c.exchanges_closed); }},
      {"vexil_datagrams_dropped_total", "counter",
       "Datagrams dropped: a full socket buffer, or too many waiting for their exchange.",
       [](C c) { return std::int64_t(c.datagrams_dropped); }},
  };
  std::string out;
  // Families are the outer loop because the format keeps all samples of one family together under
  // its header; looping over services first would scatter them.
  for (const auto& s : series) {
    Family(out, s.name, s.type, s.help);
    for (const auto& service : snapshot.services) {
      Sample(out, s.name, ServiceLabels(*service.label), s.value(service.counts));
    }
  }
  // Kept out of the table because each service gives two samples here, told apart by the direction
  // label, where a table row gives one.
  Family(out, "vexil_relayed_bytes_total", "counter",
         "Bytes relayed over TCP: up from the clients towards their destinations, down back.");
  for (const auto& service : snapshot.services) {
    const std::string labels = ServiceLabels(*service.label);
    Sample(out, "vexil_relayed_bytes_total", labels + ",direction=\"up\"",
           std::int64_t(service.counts.bytes_up));
    Sample(out, "vexil_relayed_bytes_total", labels + ",direction=\"down\"",
           std::int64_t(service.counts.bytes_down));
  }
  Family(out, "vexil_name_lookups_total", "counter", "Host names looked up.");
  Sample(out, "vexil_name_lookups_total", "", std::int64_t(snapshot.name_lookups));
  Family(out, "vexil_name_lookup_failures_total", "counter",
         "Host name lookups that gave no address.");
  Sample(out, "vexil_name_lookup_failures_total", "", std::int64_t(snapshot.name_lookup_failures));
  Family(out, "vexil_bound_hits_total", "counter",
         "Times a bounded table or queue was full (the item was refused or an old one went).");
  // With no bounds listed the family keeps its header and has no samples, which the format allows.
  for (const auto& [bound, hits] : snapshot.bound_hits) {
    Sample(out, "vexil_bound_hits_total", "bound=\"" + LabelValue(bound) + "\"",
           std::int64_t(hits));
  }
  Family(out, "vexil_loops", "gauge", "Event loops running, one per core the process may use.");
  Sample(out, "vexil_loops", "", std::int64_t(snapshot.loops));
  Family(out, "vexil_active_loops", "gauge",
         "Event loops that take new connections now (fewer while many short ones come).");
  Sample(out, "vexil_active_loops", "", std::int64_t(snapshot.active_loops));
  return out;
}

}  // namespace cli
