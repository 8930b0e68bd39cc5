#pragma once
// Fixed errors of the crypto and address helpers.
#include "platform/fixed_text_category.h"

namespace cryptutil {

enum class Errc {
  kDataTooShort = 1,      // CFB input without a full IV
  kAuthFailed,            // a GCM block failed to open
  kBadNonceSize,          // a GCM nonce that is not 12 bytes
  kCryptoFailure,         // the crypto library refused an operation
  kRandomFailure,         // the secure random source failed
  kURLControlCharacter,   // control byte anywhere in a URL
  kURLMissingScheme,      // ":..." with an empty scheme
  kURLMissingBracket,     // "[" without "]" in the host
  kURLBadPort,            // a port that is not decimal digits
  kURLBadHostCharacter,   // a byte that cannot stand in a host name
  kURLMissingHost,        // a URL that names no host
};
const std::error_category& ErrcCategory();

}  // namespace cryptutil

VEXIL_ERROR_ENUM(cryptutil, Errc)
