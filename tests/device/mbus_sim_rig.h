/*
 * Starts the simulator on TCP or on a pty serial line and opens the client's single link to it.
 * openResult holds 0 on success or the code of the open or setup call that failed. It stays
 * NOT_OPEN when the pty or simulator does not start. Serial runs at 19200 baud with even parity on
 * both ends, with 7 data bits for ASCII and 8 for RTU. The destructor closes both links before
 * stopping the server.
 */
#pragma once
// The simulator on one transport with our client's link open to it.

#include <memory>

#include "device/mbus.h"
#include "sim/sim_server.h"

namespace mbustest {

struct SimRig {
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::SimServer> server;
    sim::Transport transport = sim::Transport::Tcp;
    int32_t openResult = MBUS_ERR_NOT_OPEN;

    ~SimRig() {
        Mbus_ComClose();
        Mbus_TcpClose();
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
        rig->openResult = Mbus_TcpOpen("127.0.0.1", rig->server->Port());
        return rig;
    }
    rig->pty = sim::PtyPair::Create();
    if (!rig->pty) return rig;
    sim::SerialParams params;
    params.baud = 19200;
    params.parity = 'E';
    // The simulator's parameters must match the ComSetup call below.
    rig->server = sim::SimServer::StartSerial(cfg, transport, rig->pty->ServerPath(), params);
    if (!rig->server) return rig;
    const bool ascii = transport == sim::Transport::Ascii;
    Mbus_SetProtocol(ascii ? MBUS_PROTOCOL_ASCII : MBUS_PROTOCOL_RTU);
    rig->openResult = Mbus_ComOpen(rig->pty->ClientPath().c_str());
    if (rig->openResult == 0) {
        rig->openResult =
            Mbus_ComSetup(MBUS_COM_SPEED_19200, ascii ? MBUS_COM_BITS_7 : MBUS_COM_BITS_8,
                          MBUS_COM_PARITY_EVEN, MBUS_COM_STOP_1);
    }
    return rig;
}

inline const char* TransportName(sim::Transport t) {
    return t == sim::Transport::Tcp ? "Tcp" : t == sim::Transport::Rtu ? "Rtu" : "Ascii";
}

}  // namespace mbustest
