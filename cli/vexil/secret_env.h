#pragma once
// Passwords may come from the environment instead of the command line, where every user of the
// machine can read them in the process list. The service units use this.
namespace cli {

// Every --password flag reads this variable when the flag is absent; the flag wins.
inline constexpr char kPasswordEnv[] = "VEXIL_PASSWORD";

// Once the flags are parsed: wipes the variable's text where it lies and removes it from the
// environment, so that child processes do not inherit it and /proc/<pid>/environ no longer
// holds it.
void ForgetPasswordEnv();

}  // namespace cli
