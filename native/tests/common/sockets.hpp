#pragma once
// Loopback TCP from the test's side: connections opened without waiting for
// them, and the kernel's view of a port's sockets (states, queues), which
// tells a test what the server has accepted and read.
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace test_common {

struct TcpSocket {
  std::uint8_t state;       // TCP_LISTEN, TCP_SYN_RECV, ...
  std::uint32_t queued;     // a listener: connections waiting to be accepted;
                            // else bytes received and not read yet
  std::uint32_t queue_max;  // a listener: the length its queue may reach
  std::uint16_t peer_port;
};

constexpr std::uint32_t kListen = 1u << TCP_LISTEN, kEstablished = 1u << TCP_ESTABLISHED,
                        kSynRecv = 1u << TCP_SYN_RECV;

// The system's TCP sockets on loopback whose local port is `port`, in the
// states of `states` (a mask of 1 << state), through the socket diagnostics.
inline std::vector<TcpSocket> tcp_sockets(std::uint16_t port, std::uint32_t states) {
  std::vector<TcpSocket> out;
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  EXPECT_GE(nl, 0);
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = states;
  EXPECT_EQ(::send(nl, &ask, sizeof ask, 0), static_cast<ssize_t>(sizeof ask));
  alignas(nlmsghdr) static thread_local char buf[64 * 1024];
  for (bool end = false; !end;) {
    ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    if (n <= 0) break;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        end = true;
        break;
      }
      auto* m = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(m->id.idiag_sport) == port)
        out.push_back({m->idiag_state, m->idiag_rqueue, m->idiag_wqueue, ntohs(m->id.idiag_dport)});
    }
  }
  ::close(nl);
  return out;
}

// Opens a connection without waiting for it; -1 when refused. System calls only.
inline int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace test_common
