#include "cli/vexil/secret_env.h"

#include <cstdlib>
#include <cstring>

namespace cli {

void ForgetPasswordEnv() {
  char* value = std::getenv(kPasswordEnv);
  if (!value) return;
  // The text of an inherited variable lies in the block that /proc/<pid>/environ shows;
  // unsetenv only drops the pointer to it.
  explicit_bzero(value, std::strlen(value));
  ::unsetenv(kPasswordEnv);
}

}  // namespace cli
