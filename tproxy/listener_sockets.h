#pragma once
// The transparent sockets as a listener pair opens and reads them: the TCP listener and UDP
// socket of ListenTCP and ListenUDP, each datagram served with its original destination.
#include "platform/listeners.h"

namespace tproxy {

// Datagrams whose original destination cannot be read, and empty ones, are dropped inside
// (the former with a log line); the socket's own errors end the loop as usual.
platform::ListenerSockets TransparentSockets();

}  // namespace tproxy
