// A PC on real loopback sockets that speaks to a relay over UDP or TCP, and the pairing of two such
// PCs with relayed packets both ways: shared by the relay's socket and namespace tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "RelayTestClient.h"
#include "net/TovikWire.h"

namespace tovik::test {

using TPump = std::function<void()>;
constexpr int kWaitMs = 5000;

inline sockaddr_in Loopback(std::uint16_t port, std::uint32_t ip = INADDR_LOOPBACK) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

// One PC on the wire: UDP or TCP, with the datagrams it received.
class TWirePc {
 public:
  // `relayIP`: the relay address to talk to. A connected UDP socket takes datagrams only from it.
  TWirePc(bool tcp, std::uint16_t port, TPump pump, std::uint32_t relayIP = INADDR_LOOPBACK)
      : FTcp(tcp), FPump(std::move(pump)) {
    FFd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    const sockaddr_in a = Loopback(port, relayIP);
    if (tcp) {
      // Non-blocking connect so that an in-process server can accept while we wait.
      ::fcntl(FFd, F_SETFL, O_NONBLOCK);
      ::connect(FFd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
      for (int i = 0; i < 500; ++i) {
        pollfd p{FFd, POLLOUT, 0};
        if (FPump) FPump();
        if (::poll(&p, 1, 10) > 0) break;
      }
      ::fcntl(FFd, F_SETFL, 0);
    } else {
      ::connect(FFd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    }
  }
  ~TWirePc() { ::close(FFd); }

  void Send(TByteView d) {
    if (FTcp) {
      const TBytes f = Framed(d);
      ASSERT_EQ(::send(FFd, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
    } else {
      ASSERT_EQ(::send(FFd, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
  }
  void SendRawStream(TByteView d) { ::send(FFd, d.data(), d.size(), MSG_NOSIGNAL); }

  // The next datagram, or nullopt after kWaitMs; `closed` is set when a TCP stream ended.
  std::optional<TBytes> Recv(bool* closed = nullptr) {
    for (int waited = 0; waited < kWaitMs; waited += 10) {
      TBytes out;
      if (FTcp && FDecoder.Next(out) == TFrameDecoder::TResult::frFrame) return out;
      if (FPump) FPump();
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buf[70000];
      const ssize_t n = ::recv(FFd, buf, sizeof(buf), 0);
      if (n <= 0) {
        if (FTcp && closed) *closed = true;
        if (FTcp) return std::nullopt;
        continue;
      }
      if (!FTcp) return TBytes(buf, buf + n);
      FDecoder.Feed(TByteView(buf, static_cast<std::size_t>(n)));
    }
    return std::nullopt;
  }

  std::optional<std::string> RecvLine() {
    for (int i = 0; i < 20; ++i) {
      auto d = Recv();
      if (!d) return std::nullopt;
      if (auto line = C.Open(*d)) return line;
    }
    return std::nullopt;
  }

  // The next line starting with `prefix`, skipping others (PORTS, BRAND).
  std::optional<std::string> RecvLineWith(const std::string& prefix) {
    for (int i = 0; i < 5; ++i) {
      auto line = RecvLine();
      if (!line || line->rfind(prefix, 0) == 0) return line;
    }
    return std::nullopt;
  }

  // Handshake and HELLO (with the ID it claims); returns the ID the relay gave.
  std::string Register(const std::string& id = "0") {
    Send(C.Hello());
    auto reply = Recv();
    EXPECT_TRUE(reply && C.Accept(*reply));
    if (!C.FChannel) return {};
    Send(C.Line("HELLO " + id + " 127.0.0.1 40000 " + C.CommitHex() + " 127.0.0.1 0"));
    for (int i = 0; i < 5; ++i) {
      auto line = RecvLine();
      if (line && line->rfind("ID ", 0) == 0) return line->substr(3, 9);
    }
    return {};
  }

  TRelayTestClient C;
  bool Tcp() const { return FTcp; }

 private:
  bool FTcp;
  TPump FPump;
  int FFd = -1;
  TFrameDecoder FDecoder;
};

// Pairs two PCs (A asks for B) and checks PEER lines, relay marks and relayed packets both ways.
inline void PairAndRelay(TWirePc& a, TWirePc& b) {
  const std::string aID = a.Register();
  const std::string bID = b.Register();
  ASSERT_EQ(aID.size(), 9u);
  ASSERT_EQ(bID.size(), 9u);
  a.Send(a.C.Line("CONNECT " + bID + " 127.0.0.1 40000 " + a.C.CommitHex()));
  auto peerAtA = a.RecvLineWith("PEER ");
  auto peerAtB = b.RecvLineWith("PEER ");
  ASSERT_TRUE(peerAtA && peerAtB);
  EXPECT_EQ(peerAtA->rfind("PEER 127.0.0.1 ", 0), 0u) << *peerAtA;
  EXPECT_EQ(peerAtA->substr(peerAtA->size() - 13), bID + " - " + (b.Tcp() ? "T" : "U"));
  EXPECT_EQ(peerAtB->substr(peerAtB->size() - 13), aID + " - " + (a.Tcp() ? "T" : "U"));

  TBytes packet(1239, 0x42);
  packet[0] = kWireForward;
  packet[1] = 0xC0;
  a.Send(packet);
  EXPECT_EQ(b.Recv(), packet);
  packet[5] = 0x99;
  b.Send(packet);
  EXPECT_EQ(a.Recv(), packet);
}

}  // namespace tovik::test
