#pragma once
// Fixed errors of the command-line shell and its debug endpoint.
#include "platform/fixed_text_category.h"

namespace cli {

enum class Errc {
  kBadRequestLine = 1,  // an HTTP request line that is not "METHOD target HTTP/1.x"
};
const std::error_category& ErrcCategory();

}  // namespace cli

VEXIL_ERROR_ENUM(cli, Errc)
