#pragma once
// What the gateway's configuration and program tests both set up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace gateway_test {

// A self-signed CA certificate (EC P-256), as a broker's CA file holds one.
inline constexpr char kCaCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBhzCCAS2gAwIBAgIUNP04Zv1FGbLHQa1dkJVhKJ7zHoYwCgYIKoZIzj0EAwIw
GDEWMBQGA1UEAwwNa3IzNzAgdGVzdCBDQTAgFw0yNjEyMTcxMDExNTlaGA8yMTI2
MTEyMzEwMTE1OVowGDEWMBQGA1UEAwwNa3IzNzAgdGVzdCBDQTBZMBMGByqGSM49
AgEGCCqGSM49AwEHA0IABEqMEQB9ybJF/ku6aIWeUQSSiFShAxsiXGlP6G/Wcf54
+lQtdAngnoSc7bAWPijTX8jC1SgyJmvCdVXoHzAAqmajUzBRMB0GA1UdDgQWBBSO
7amcejD5aGBB5pyxfGjMI7btxTAfBgNVHSMEGDAWgBSO7amcejD5aGBB5pyxfGjM
I7btxTAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIQDrU1F/9swF
sRUjRBrbAwZ+tS/LTngeHtRz68E4+2TncgIgOhoBZ+QKrLgtFQB0+phWJAW+PBao
PdAHxnyRvrY0qp0=
-----END CERTIFICATE-----
)";

// A loopback listener someone else holds, for a listen address that cannot be opened.
class HeldPort {
public:
    HeldPort() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = std::to_string(ntohs(addr.sin_port));
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    // Empty when no port could be held.
    const std::string& Port() const { return port_; }

private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string port_;
};

}  // namespace gateway_test

using gateway_test::HeldPort;
using gateway_test::kCaCertificate;
