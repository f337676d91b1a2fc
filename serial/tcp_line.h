// TCP lines: a connection made to a host, or one connection awaited on a
// listening socket. Both waits can be stopped (ESC, a stop signal) and
// report that instead of a connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial/unique_fd.h"

namespace quorlink {

constexpr int kTcpConnectTimeoutMs = 10'000;

struct TcpWait {
  Clock* clock = &SystemClock();
  // The wait ends as stopped when one of these becomes readable (the
  // keyboard's descriptors, the stop-signal pipe) ...
  std::vector<int> stopFds;
  // ... or when this says so; it is asked at least ten times a second.
  std::function<bool()> stopRequested;
  int connectTimeoutMs = kTcpConnectTimeoutMs;  // for ConnectTcp, all addresses together
};

enum class TcpStatus { kConnected, kFailed, kStopped };

struct TcpConnection {
  TcpStatus status = TcpStatus::kFailed;
  UniqueFd fd;        // kConnected: blocking, close-on-exec, TCP_NODELAY
  std::string peer;   // kConnected: "127.0.0.1:5000", "[::1]:5000"
  std::string error;  // kFailed: "Unable to connect to tcp:host:5000: Connection refused"
};

// Resolves host (a name, an IPv4 or an IPv6 address) and tries its
// addresses in turn until one answers. Name resolution itself is not
// stoppable.
TcpConnection ConnectTcp(const std::string& host, uint16_t port, const TcpWait& wait);

class TcpListener {
 public:
  // Binds host:port (SO_REUSEADDR) and listens. Port 0 takes a free port.
  // On failure *error reads "Unable to listen on 127.0.0.1:5000: Address
  // already in use".
  bool Open(const std::string& host, uint16_t port, std::string* error);
  bool isOpen() const { return socket_.valid(); }
  uint16_t port() const { return port_; }              // as bound
  const std::string& where() const { return where_; }  // "127.0.0.1:5000"

  // Waits for one connection; the listening socket is closed as soon as
  // it has been taken, so no second peer can connect.
  TcpConnection Accept(const TcpWait& wait);

 private:
  UniqueFd socket_;
  uint16_t port_ = 0;
  std::string where_;
};

// The address of the far end of a connected socket, as TcpConnection's
// peer shows it; an IPv4 peer on an IPv6 socket shows as IPv4.
std::string PeerAddressText(int fd);

}  // namespace quorlink
