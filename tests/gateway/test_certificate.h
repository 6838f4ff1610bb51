#pragma once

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

}  // namespace gateway_test

using gateway_test::kCaCertificate;
