/*
 * Keeps two tallies of a connection: its own, for the trace line, and its service's counters, for
 * the metrics. Construction counts it accepted, relaying adds bytes to both, and destruction
 * counts it closed.
 */
#include "platform/conn_record.h"

#include "platform/conn.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/trace_line.h"

namespace platform {

ConnRecord::ConnRecord(const ServiceLabel& service, const tcp::endpoint& from)
    : service_(service), from_(from), start_(Clock::now()) {
  ++CountsHere(service_.id).accepted;
}

ConnRecord::~ConnRecord() {
  auto& counts = CountsHere(service_.id);
  ++counts.closed;
  // Counted here rather than in Fail, so a connection adds at most one failure however many errors
  // it met.
  if (failed_) ++counts.failed;
  if (!Tracing) return;
  std::string from = EndpointText(from_);
  Log(TraceLine({.kind = "conn",
                 .service = &service_,
                 .from = from,
                 .to = to_,
                 .up = up_,
                 .down = down_,
                 .duration = Clock::now() - start_,
                 .end = End()}));
}

void ConnRecord::SetDestination(std::string_view to) {
  if (to_.empty()) to_ = to;
}

void ConnRecord::Relayed(Way way, std::size_t n) {
  auto& counts = CountsHere(service_.id);
  if (way == Way::kUp) {
    up_ += n;
    counts.bytes_up += n;
  } else {
    down_ += n;
    counts.bytes_down += n;
  }
}

void ConnRecord::Fail(const std::error_code& ec) {
  if (failed_ || closing_ || !ec) return;
  failed_ = true;
  // The text is copied now: an error with a context keeps its text only until 1024 newer ones are
  // made, which a long connection may outlive.
  end_ = ec.message();
}

void NoteDestination(Conn& c, std::string_view to) {
  if (auto* record = c.Record()) record->SetDestination(to);
}

void NoteFailure(Conn& c, const std::error_code& ec) {
  if (auto* record = c.Record()) record->Fail(ec);
}

}  // namespace platform
