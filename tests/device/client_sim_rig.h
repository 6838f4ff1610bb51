#pragma once
// The simulator on one transport with a client's link open to it.

#include <memory>

#include "device/modbus_client.h"
#include "sim/sim_server.h"

namespace clienttest {

struct SimRig {
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::SimServer> server;
    sim::Transport transport = sim::Transport::Tcp;
    device::ModbusClient client;
    int32_t openResult = device::kNotOpen;

    ~SimRig() {
        client.Close();
        if (server) server->Stop();
    }
};

inline std::unique_ptr<SimRig> StartSimRig(sim::Transport transport, sim::SimConfig cfg = {}) {
    auto rig = std::make_unique<SimRig>();
    rig->transport = transport;
    cfg.animate = false;
    if (transport == sim::Transport::Tcp) {
        rig->server = sim::SimServer::StartTcp(cfg);
        if (!rig->server) return rig;
        rig->openResult = rig->client.OpenTcp("127.0.0.1", rig->server->Port());
        return rig;
    }
    rig->pty = sim::PtyPair::Create();
    if (!rig->pty) return rig;
    sim::SerialParams params;
    params.baud = 19200;
    params.parity = 'E';
    rig->server = sim::SimServer::StartSerial(cfg, transport, rig->pty->ServerPath(), params);
    if (!rig->server) return rig;
    const bool ascii = transport == sim::Transport::Ascii;
    device::SerialSettings line;
    line.baud = 19200;
    line.parity = 'E';
    line.dataBits = ascii ? 7 : 8;
    rig->openResult = rig->client.OpenSerial(
        rig->pty->ClientPath(), ascii ? device::SerialFraming::Ascii : device::SerialFraming::Rtu,
        line);
    return rig;
}

inline const char* TransportName(sim::Transport t) {
    return t == sim::Transport::Tcp ? "Tcp" : t == sim::Transport::Rtu ? "Rtu" : "Ascii";
}

}  // namespace clienttest
