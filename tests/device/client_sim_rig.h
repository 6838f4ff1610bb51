/*
 * Starts the simulator either over TCP or over a pty pair for RTU or ASCII, and opens a client
 * link to it. SimRig holds both and closes the client before it stops the server. Callers must
 * check `server` and `openResult` before use: if the pty or the server fails to start, the rig
 * comes back with `server` null and `openResult` still NotOpen.
 */
#pragma once
// The simulator on one transport with a client's link open to it.

#include <memory>
#include <string>

#include "device/modbus_client.h"
#include "sim/sim_server.h"

namespace clienttest {

// Opens `client` on `path` as the simulator's serial `transport` talks: its
// framing, with 7 data bits for ASCII; the rest of the line from `line`.
inline device::Result OpenSerialFor(device::ModbusClient& client, const std::string& path,
                                    sim::Transport transport, device::SerialSettings line = {}) {
    const bool ascii = transport == sim::Transport::Ascii;
    // Any data bits in `line` are overridden, so the client's framing always matches the
    // simulator's transport.
    line.dataBits = ascii ? 7 : 8;
    return client.OpenSerial(
        path, ascii ? device::SerialFraming::Ascii : device::SerialFraming::Rtu, line);
}

struct SimRig {
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::SimServer> server;
    sim::Transport transport = sim::Transport::Tcp;
    device::ModbusClient client;
    device::Result openResult = device::Status::NotOpen;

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
    // The server's baud and parity must match the client's settings below, or the frames would not
    // decode.
    params.baud = 19200;
    params.parity = 'E';
    rig->server = sim::SimServer::StartSerial(cfg, transport, rig->pty->ServerPath(), params);
    if (!rig->server) return rig;
    device::SerialSettings line;
    line.baud = 19200;
    line.parity = 'E';
    rig->openResult = OpenSerialFor(rig->client, rig->pty->ClientPath(), transport, line);
    return rig;
}

inline const char* TransportName(sim::Transport t) {
    // Any transport that is neither Tcp nor Rtu gets the name Ascii.
    return t == sim::Transport::Tcp ? "Tcp" : t == sim::Transport::Rtu ? "Rtu" : "Ascii";
}

}  // namespace clienttest
