// kr370-gateway over fake links, for tests of the whole program: every unit on
// every link answers from a simulated register map. With KR370_FAKE_CONTROL set
// to a folder, a unit is silent while "<folder>/silent-<unit>" exists.
// A name under "stall.test" stands for a name server that never answers: its
// lookup, the broker client's included, never returns.

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fake_link.h"
#include "gateway/program.h"

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
    static const char kStalled[] = ".stall.test";
    const size_t n = node != nullptr ? std::strlen(node) : 0;
    if (n >= sizeof kStalled - 1 && std::strcmp(node + n - (sizeof kStalled - 1), kStalled) == 0)
        for (;;) ::pause();
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

int main(int argc, char** argv) {
    gwtest::FakeWorld world;
    if (const char* dir = std::getenv("KR370_FAKE_CONTROL")) world.controlDir = dir;
    gwtest::FakeFactory factory(world);
    return gateway::GatewayMain(argc, argv, factory);
}
