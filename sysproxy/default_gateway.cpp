#include "sysproxy/default_gateway.h"

#include <regex>

#include "platform/error_context.h"
#include "sysproxy/errors.h"
#include "tunstack/tun/run_command.h"

namespace sysproxy {

std::error_code ParseDefaultGateway(std::string_view routes, std::string& gateway) {
  // The first dot matches any character, as it always has: "default via 10x0.0.1" would pass.
  static const std::regex pattern(R"(default.*?(\d+.\d+\.\d+\.\d+))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(routes.begin(), routes.end(), m, pattern)) {
    return Error(Errc::kNoDefaultGateway);
  }
  gateway = m[1].str();
  return {};
}

platform::Task<std::error_code> GetDefaultGateway(std::string& gateway) {
  std::string output;
  std::vector<std::string> command{"ip", "route"};  // named: the g++ 12 rule (platform/asio.h)
  if (auto ec = co_await tun::RunCommandOutput(std::move(command), output)) {
    co_return platform::WithText(output + ec.message(), ec);
  }
  co_return ParseDefaultGateway(output, gateway);
}

}  // namespace sysproxy
