#pragma once
// Which loops take new connections. Many short connections dealt to every core wake a
// sleeping thread at each step of each one and find its caches cold: on 15 cores they cost
// their proxies 2.3 times the CPU of ss-libev's, against 1.6 times with the same load on two
// busy loops, at the same rate. So once new connections come often (over 1000 a second), the
// kernel deals those of each listener group to the first few loops only, as many as the load
// needs: one more when they are mostly busy, twice as many when they are saturated, fewer when
// the load would fit in fewer. A connection stays on the loop that accepted it, so while they
// come seldom (under 500 a second) every loop takes them: a few heavy ones, such as parallel
// downloads, are then spread over the cores as before, and the wake-ups cost little in all.
#include <time.h>

#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "platform/asio.h"

namespace platform {

// The loops that take new connections and new strands now: loops 0 .. ActiveLoops() - 1 (all
// serving loops until the load is followed).
unsigned ActiveLoops();

// The number of active loops for the next period, from the number now, the share of the last
// period that each loop was busy (its thread's CPU time over the period's length; one entry
// per loop) and the connections accepted per second in it.
unsigned NextActiveLoops(unsigned active, std::span<const double> busy, double acceptsPerSecond);

// Counts a connection accepted, for the rate above.
void CountAccepted();

// Tells the kernel to deal the new connections of the SO_REUSEPORT group of `fd` to its first
// `loops` listeners (in the order they began to listen), at random among them.
std::error_code SteerGroup(int fd, unsigned loops);

// Keeps the group of `first` (listener i on loop i, opened in loop order) dealt to the active
// loops while it is open, from now on. A kernel that cannot steer (before Linux 4.5) deals
// its connections to every loop, as it would without this.
void SteerToActiveLoops(const std::shared_ptr<tcp::acceptor>& first);

// Called by RunBlocking, before any listener opens: from here on the load is followed.
void BeginActiveLoops(unsigned loops);
// Then, once every loop's thread runs: follows the load every 100 ms, on Io(), from the CPU
// clocks of the loops' threads (loop i's at i).
void FollowLoad(std::vector<clockid_t> loopClocks);

}  // namespace platform
