#include "platform/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include "platform/bound_hits.h"
#include "platform/errors.h"
#include "platform/runtime.h"
#include "platform/stats.h"

namespace platform {
namespace {

// Made at start, so that the metrics show the bound before its first hit.
std::atomic<std::uint64_t>& lookups_bound_hits = BoundHits("name_lookups_at_once");

class AresCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolver"; }
  std::string message(int ev) const override { return ares_strerror(ev); }
};

std::error_code AresError(int status) {
  static const AresCategory category;
  return {status, category};
}

using Answer = asio::experimental::concurrent_channel<void(std::error_code,
                                                           std::vector<asio::ip::address>)>;

// One channel of c-ares, driven on a strand of the loop: its sockets are watched with
// async_wait, its time-outs with one timer.
class Ares {
 public:
  Ares() : strand_(asio::make_strand(Io())), timer_(strand_) {
    ares_library_init(ARES_LIB_INIT_ALL);
    ares_options options{};
    options.sock_state_cb = &Ares::OnSocketState;
    options.sock_state_cb_data = this;
    options.timeout = 2000;  // ms per try, doubled on each retry
    options.tries = 2;
    // /etc/hosts is read before a lookup starts (FromHostsFile): the lookups ask DNS only.
    static char dns_only[] = "b";
    options.lookups = dns_only;
    int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    init_status_ = ares_init_options(&channel_, &options, mask);
  }

  std::atomic<int> in_flight{0};

  // On any thread: starts a lookup whose answer goes to `answer`.
  std::error_code Start(std::string name, std::shared_ptr<Answer> answer) {
    if (init_status_ != ARES_SUCCESS) return AresError(init_status_);
    if (in_flight.fetch_add(1) >= kMaxLookups) {
      in_flight.fetch_sub(1);
      lookups_bound_hits.fetch_add(1, std::memory_order_relaxed);
      return Errc::kTooManyLookups;
    }
    asio::post(strand_, [this, name = std::move(name), answer = std::move(answer)]() mutable {
      ares_addrinfo_hints hints{};
      hints.ai_family = AF_UNSPEC;
      auto* arg = new std::shared_ptr<Answer>(std::move(answer));
      ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &Ares::OnAnswer, arg);
      Rearm();
    });
    return {};
  }

  // The addresses /etc/hosts gives `name`, IPv4 first; read at once, without a lookup.
  bool FromHostsFile(const std::string& name, std::vector<asio::ip::address>& out) {
    // The channel only vouches that the library is set up: the file is read here and now.
    if (init_status_ != ARES_SUCCESS) return false;
    std::vector<asio::ip::address> found;
    for (int family : {AF_INET, AF_INET6}) {
      hostent* host = nullptr;
      if (ares_gethostbyname_file(channel_, name.c_str(), family, &host) != ARES_SUCCESS) continue;
      for (char** at = host->h_addr_list; at && *at; ++at) {
        if (family == AF_INET) {
          asio::ip::address_v4::bytes_type bytes;
          std::memcpy(bytes.data(), *at, bytes.size());
          found.push_back(asio::ip::make_address_v4(bytes));
        } else {
          asio::ip::address_v6::bytes_type bytes;
          std::memcpy(bytes.data(), *at, bytes.size());
          found.push_back(asio::ip::make_address_v6(bytes));
        }
      }
      ares_free_hostent(host);
    }
    if (found.empty()) return false;
    out = std::move(found);
    return true;
  }

  void SetServers(const std::string& servers) {
    asio::post(strand_, [this, servers] { ares_set_servers_ports_csv(channel_, servers.c_str()); });
  }

 private:
  struct Watch {
    Watch(asio::any_io_executor ex, int fd) : descriptor(ex, fd) {}
    asio::posix::stream_descriptor descriptor;
    bool readable = false, writable = false, reading = false, writing = false, gone = false;
  };

  static void OnAnswer(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(arg));
    std::vector<asio::ip::address> v4, v6;
    for (auto* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
      if (node->ai_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
        v4.push_back(asio::ip::make_address_v4(ntohl(in->sin_addr.s_addr)));
      } else if (node->ai_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        v6.push_back(asio::ip::make_address_v6(bytes, in6->sin6_scope_id));
      }
    }
    if (result) ares_freeaddrinfo(result);
    v4.insert(v4.end(), v6.begin(), v6.end());
    std::error_code ec;
    if (status != ARES_SUCCESS) {
      ec = AresError(status);
    } else if (v4.empty()) {
      ec = Errc::kNoAddress;
    }
    (*answer)->try_send(ec, std::move(v4));
    Instance().in_flight.fetch_sub(1);
  }

  // c-ares says which of its sockets it wants to read or write; called on the strand.
  static void OnSocketState(void* data, ares_socket_t fd, int readable, int writable) {
    auto& self = *static_cast<Ares*>(data);
    auto it = self.watches_.find(fd);
    if (!readable && !writable) {
      if (it == self.watches_.end()) return;
      // c-ares closes the socket itself: stop watching without closing it.
      it->second->gone = true;
      std::error_code ignored;
      it->second->descriptor.cancel(ignored);
      it->second->descriptor.release();
      self.watches_.erase(it);
      return;
    }
    if (it == self.watches_.end()) {
      it = self.watches_.emplace(fd, std::make_shared<Watch>(self.strand_, fd)).first;
    }
    auto watch = it->second;
    watch->readable = readable;
    watch->writable = writable;
    self.Wait(watch, fd, asio::posix::stream_descriptor::wait_read);
    self.Wait(watch, fd, asio::posix::stream_descriptor::wait_write);
  }

  void Wait(const std::shared_ptr<Watch>& watch, int fd,
            asio::posix::stream_descriptor::wait_type type) {
    bool reading = type == asio::posix::stream_descriptor::wait_read;
    bool& wanted = reading ? watch->readable : watch->writable;
    bool& pending = reading ? watch->reading : watch->writing;
    if (!wanted || pending || watch->gone) return;
    pending = true;
    watch->descriptor.async_wait(type, [this, watch, fd, type, reading](std::error_code ec) {
      (reading ? watch->reading : watch->writing) = false;
      if (ec || watch->gone) return;
      ares_process_fd(channel_, reading ? fd : ARES_SOCKET_BAD, reading ? ARES_SOCKET_BAD : fd);
      Rearm();
      Wait(watch, fd, type);
    });
  }

  // The next time-out of c-ares's queries.
  void Rearm() {
    timeval tv{};
    if (!ares_timeout(channel_, nullptr, &tv)) {
      timer_.cancel();
      return;
    }
    timer_.expires_after(std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec));
    timer_.async_wait([this](std::error_code ec) {
      if (ec) return;
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      Rearm();
    });
  }

 public:
  static Ares& Instance() {
    static auto* ares = new Ares;  // never destroyed, like the loop
    return *ares;
  }

 private:
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  ares_channel channel_{};
  int init_status_ = ARES_SUCCESS;
  std::map<int, std::shared_ptr<Watch>> watches_;
};

}  // namespace

namespace {

Task<std::error_code> Lookup(std::string name, std::vector<asio::ip::address>& out) {
  using namespace asio::experimental::awaitable_operators;
  // Names of this machine's own file take no place among the lookups: a flood of names that
  // never resolve cannot keep them from working.
  if (Ares::Instance().FromHostsFile(name, out)) co_return std::error_code{};
  auto ex = co_await asio::this_coro::executor;
  auto answer = std::make_shared<Answer>(ex, 1);
  if (auto ec = Ares::Instance().Start(std::move(name), answer)) co_return ec;
  asio::steady_timer timer(ex, kLookupTimeout);
  auto first = co_await (answer->async_receive(use_tuple) || timer.async_wait(use_tuple));
  if (first.index() == 1) co_return Errc::kTimeout;
  // The channel's own error (cancelled) or the lookup's.
  auto [ec, addresses] = std::get<0>(std::move(first));
  if (ec) co_return ec;
  out = std::move(addresses);
  co_return std::error_code{};
}

}  // namespace

Task<std::error_code> ResolveName(std::string name, std::vector<asio::ip::address>& out) {
  auto& stats = Stats();
  stats.name_lookups.fetch_add(1, std::memory_order_relaxed);
  auto lookup = Lookup(std::move(name), out);
  std::error_code ec = co_await std::move(lookup);
  if (ec) stats.name_lookup_failures.fetch_add(1, std::memory_order_relaxed);
  co_return ec;
}

void SetResolverServersForTesting(const std::string& servers) {
  Ares::Instance().SetServers(servers);
}

}  // namespace platform
