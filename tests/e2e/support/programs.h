#pragma once
// The programs under test: the ones this build made, or those the environment names. The
// sanitizer stages run the end-to-end tests of the release build against their own builds of
// the program (VEXIL_TEST_BINARY) and of the engine's host (VEXIL_TEST_ENGINE_HOST).
#include <cstdlib>
#include <string>

namespace e2e {

inline std::string ProgramFromEnv(const char* variable, const char* built) {
  const char* given = std::getenv(variable);
  return given != nullptr && *given != '\0' ? given : built;
}

#ifdef VEXIL_BUILT_BINARY
inline const std::string& VexilBinary() {
  static const std::string path = ProgramFromEnv("VEXIL_TEST_BINARY", VEXIL_BUILT_BINARY);
  return path;
}
#define VEXIL_BINARY (::e2e::VexilBinary())
#endif

#ifdef VEXIL_BUILT_ENGINE_HOST
inline const std::string& VpnEngineHost() {
  static const std::string path = ProgramFromEnv("VEXIL_TEST_ENGINE_HOST", VEXIL_BUILT_ENGINE_HOST);
  return path;
}
#define VPN_ENGINE_HOST (::e2e::VpnEngineHost())
#endif

}  // namespace e2e
