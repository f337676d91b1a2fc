#include "serial/tcp_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "serial/line_address.h"

namespace quorlink {

namespace {

// How long one poll may last when a callback has to be asked.
constexpr int kStopCheckMs = 100;

// kTimedOut comes only from a wait that has a deadline. kReady also covers a poll that failed, so
// the caller learns the real result from its next call on the socket.
enum class WaitOutcome { kReady, kStopped, kTimedOut };

// Waits for events on fd, watching the stop descriptors and the callback,
// until deadlineMs on wait.clock (no deadline when it is negative).
WaitOutcome WaitFor(int fd, short events, const TcpWait& wait, int64_t deadlineMs) {
  Clock& clock = wait.clock ? *wait.clock : SystemClock();
  std::vector<pollfd> fds;
  // The awaited socket stays at index 0 and the stop descriptors follow it; the checks after the
  // poll rely on that order.
  fds.push_back({fd, events, 0});
  for (int stopFd : wait.stopFds) fds.push_back({stopFd, POLLIN, 0});
  for (;;) {
    if (wait.stopRequested && wait.stopRequested()) return WaitOutcome::kStopped;
    int sliceMs = -1;
    if (deadlineMs >= 0) {
      int64_t left = deadlineMs - clock.NowMs();
      if (left <= 0) return WaitOutcome::kTimedOut;
      sliceMs = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
    // A callback cannot wake a poll, so the slice is cut to 100 ms. With 250 ms left the polls
    // last at most 100, 100 and 50 ms, and the callback is asked before each of them.
    if (wait.stopRequested) sliceMs = sliceMs < 0 ? kStopCheckMs : std::min(sliceMs, kStopCheckMs);
    if (sliceMs < 0) sliceMs = 60'000;  // the clock's poll needs a bound
    for (pollfd& p : fds) p.revents = 0;
    int ready = clock.Poll(fds.data(), static_cast<int>(fds.size()), sliceMs);
    if (ready < 0 && errno != EINTR) return WaitOutcome::kReady;  // the call that follows tells
    if (ready <= 0) continue;
    // The stop descriptors are looked at first, so a stop wins when the socket becomes ready in
    // the same poll. Any event bit counts, a hang-up as well as input.
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents != 0) return WaitOutcome::kStopped;
    if (fds[0].revents != 0) return WaitOutcome::kReady;
  }
}

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SetBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::string AddressText(const sockaddr* address, socklen_t length) {
  sockaddr_in v4{};
  if (address->sa_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      v4.sin_family = AF_INET;
      v4.sin_port = v6->sin6_port;
      std::memcpy(&v4.sin_addr, v6->sin6_addr.s6_addr + 12, 4);
      address = reinterpret_cast<const sockaddr*>(&v4);
      length = sizeof v4;
    }
  }
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return HostAndPort(host, static_cast<uint16_t>(std::atoi(service)));
}

// Owns getaddrinfo's result, so that every return frees it. The head stays null when the lookup
// fails, and then nothing is freed.
struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) freeaddrinfo(head);
  }
};

// getaddrinfo's failure as text; a system error says which.
std::string ResolveError(int code) {
  return code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
}

// What became of one address: taken (error 0), or failed with error, and
// then the next one is tried unless giveUp.
struct AddressTry {
  int error = 0;
  bool giveUp = false;
};

// Resolves host:port (flags as getaddrinfo's hints take them) and offers
// each address in turn, with a new non-blocking socket for it, to
// tryAddress until one takes it. Returns "" then, else prefix and why the
// last address failed (noAddressError when there was none to try).
template <typename TryAddress>
std::string ForEachAddress(const std::string& host, uint16_t port, int flags, int noAddressError,
                           const std::string& prefix, TryAddress tryAddress) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  AddressList addresses;
  const std::string service = std::to_string(port);
  if (int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.head); code != 0)
    return prefix + ResolveError(code);
  int lastError = noAddressError;
  for (addrinfo* a = addresses.head; a; a = a->ai_next) {
    UniqueFd fd(
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {
      lastError = errno;
      continue;
    }
    AddressTry tried = tryAddress(fd, *a);
    if (tried.error == 0) return "";
    lastError = tried.error;
    if (tried.giveUp) break;
  }
  return prefix + std::strerror(lastError);
}

}  // namespace

std::string PeerAddressText(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  return AddressText(reinterpret_cast<sockaddr*>(&address), length);
}

TcpConnection ConnectTcp(const std::string& host, uint16_t port, const TcpWait& wait) {
  TcpConnection result;
  const std::string prefix = "Unable to connect to tcp:" + HostAndPort(host, port) + ": ";
  Clock& clock = wait.clock ? *wait.clock : SystemClock();
  const int64_t deadline = clock.NowMs() + std::max(wait.connectTimeoutMs, 0);

  bool stopped = false;
  std::string failure =
      ForEachAddress(host, port, 0, EHOSTUNREACH, prefix, [&](UniqueFd& fd, const addrinfo& a) {
        if (connect(fd.get(), a.ai_addr, a.ai_addrlen) != 0) {
          if (errno != EINPROGRESS) return AddressTry{errno};
          WaitOutcome outcome = WaitFor(fd.get(), POLLOUT, wait, deadline);
          if (outcome == WaitOutcome::kStopped) {
            stopped = true;
            return AddressTry{EINTR, true};  // reported as stopped, not as an error
          }
          if (outcome == WaitOutcome::kTimedOut) return AddressTry{ETIMEDOUT, true};
          int error = 0;
          socklen_t length = sizeof error;
          if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
          if (error != 0) return AddressTry{error};
        }
        SetBlocking(fd.get());
        SetNoDelay(fd.get());
        result.status = TcpStatus::kConnected;
        result.peer = AddressText(a.ai_addr, a.ai_addrlen);
        result.fd = std::move(fd);
        return AddressTry{};
      });
  if (stopped) {
    result.status = TcpStatus::kStopped;
  } else if (result.status != TcpStatus::kConnected) {
    result.error = std::move(failure);
  }
  return result;
}

bool TcpListener::Open(const std::string& host, uint16_t port, std::string* error) {
  socket_.Reset();
  where_ = HostAndPort(host, port);
  const std::string prefix = "Unable to listen on " + where_ + ": ";

  std::string failure = ForEachAddress(
      host, port, AI_PASSIVE, EADDRNOTAVAIL, prefix, [&](UniqueFd& fd, const addrinfo& a) {
        int on = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd.get(), a.ai_addr, a.ai_addrlen) != 0 || listen(fd.get(), 1) != 0)
          return AddressTry{errno};
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        where_ = HostAndPort(host, port_);
        socket_ = std::move(fd);
        return AddressTry{};
      });
  if (!socket_.valid()) *error = std::move(failure);
  return socket_.valid();
}

TcpConnection TcpListener::Accept(const TcpWait& wait) {
  TcpConnection result;
  const std::string prefix = "Unable to listen on " + where_ + ": ";
  if (!socket_.valid()) {
    result.error = prefix + std::strerror(EBADF);
    return result;
  }
  for (;;) {
    // With a deadline of -1 this wait cannot time out. A stop leaves socket_ open, so Accept can
    // be called again.
    if (WaitFor(socket_.get(), POLLIN, wait, -1) == WaitOutcome::kStopped) {
      result.status = TcpStatus::kStopped;
      return result;
    }
    // The listening socket is non-blocking: if the peer has vanished since the poll, this gives
    // EAGAIN instead of blocking where no stop is seen. On Linux the new socket does not inherit
    // that mode, so it needs no SetBlocking.
    UniqueFd fd(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.valid()) {
      socket_.Reset();
      SetNoDelay(fd.get());
      result.status = TcpStatus::kConnected;
      result.peer = PeerAddressText(fd.get());
      result.fd = std::move(fd);
      return result;
    }
    // A peer that gave up before it was taken, a network error that
    // belongs to that peer, or a signal: wait for the next one.
    switch (errno) {
      case EAGAIN:
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
      case EPERM:
        continue;
    }
    result.error = prefix + std::strerror(errno);
    return result;
  }
}

}  // namespace quorlink
