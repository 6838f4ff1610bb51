// kr370-gateway over fake links, for tests of the whole program: every unit on
// every link answers from a simulated register map. With KR370_FAKE_CONTROL set
// to a folder, a unit is silent while "<folder>/silent-<unit>" exists.

#include <cstdlib>

#include "fake_link.h"
#include "gateway/program.h"

int main(int argc, char** argv) {
    gwtest::FakeWorld world;
    if (const char* dir = std::getenv("KR370_FAKE_CONTROL")) world.controlDir = dir;
    gwtest::FakeFactory factory(world);
    return gateway::GatewayMain(argc, argv, factory);
}
