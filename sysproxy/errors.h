#pragma once
// Fixed errors of the system settings that the VPN changes.
#include "platform/fixed_text_category.h"

namespace sysproxy {

enum class Errc {
  kNoDefaultGateway = 1,  // the routing table has no default route
  kBadResolverBackup,     // the kept copy of the resolver file is not one this program wrote
};
const std::error_category& ErrcCategory();
inline std::error_code Error(Errc e) { return {static_cast<int>(e), ErrcCategory()}; }

}  // namespace sysproxy

VEXIL_ERROR_ENUM(sysproxy, Errc)
