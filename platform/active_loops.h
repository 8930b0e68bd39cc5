#pragma once
// Which loops take new connections. A light load dealt to every core wakes a sleeping thread
// at each step of each connection and finds its caches cold: on 15 cores a short connection
// cost its proxies 2.3 times the CPU of ss-libev's, against 1.6 times with the same load on two
// busy loops, at the same rate. So the kernel deals the new connections of each listener group
// to the first few loops only, and their number follows the load: one more when they are
// mostly busy, twice as many when they are saturated, one fewer when the load would fit in
// fewer at under half their time. A connection stays on the loop that accepted it.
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

// The number of active loops for the next period, from the number now and the share of the
// last period that each loop was busy (its thread's CPU time over the period's length), one
// entry per loop.
unsigned NextActiveLoops(unsigned active, std::span<const double> busy);

// Tells the kernel to deal the new connections of the SO_REUSEPORT group of `fd` to its first
// `loops` listeners (in the order they began to listen), at random among them.
std::error_code SteerGroup(int fd, unsigned loops);

// Keeps the group of `first` (listener i on loop i, opened in loop order) dealt to the active
// loops while it is open, from now on. A kernel that cannot steer (before Linux 4.5) deals
// its connections to every loop, as it would without this.
void SteerToActiveLoops(const std::shared_ptr<tcp::acceptor>& first);

// Called by RunBlocking, before any listener opens: from here on one loop is active.
void BeginActiveLoops(unsigned loops);
// Then, once every loop's thread runs: follows the load every 100 ms, on Io(), from the CPU
// clocks of the loops' threads (loop i's at i).
void FollowLoad(std::vector<clockid_t> loopClocks);

}  // namespace platform
