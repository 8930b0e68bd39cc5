#pragma once
// mbedTLS fills its AES tables on the first keying, without a lock; two threads keying their
// first contexts at once would both write them. Every keying here goes through this first.

namespace cryptutil {

void EnsureAESTables();

}  // namespace cryptutil
