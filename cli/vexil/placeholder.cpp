// Removed once the command-line shell lands.
