#pragma once
// Runs a device exchange on a TcpClient from the event loop: each request the
// exchange names goes to the client, each outcome back to the exchange, until
// it names none. The event loop's counterpart of exchange::RunBlocking.

#include <functional>

#include "exchange/exchange.h"
#include "netloop/tcp_client.h"

namespace netloop {

class ExchangeRunner {
public:
    // Starts `exchange` on `client`; `done` is called on the loop's thread
    // when the exchange ends. Both must outlive the run.
    void Start(TcpClient& client, exchange::Exchange& exchange, std::function<void()> done);
    // Passes the cancel on to the exchange and ends its request in flight
    // when that one may be cancelled; the exchange then ends as it would on
    // the blocking driver. `done` may come from within this call.
    void Cancel();
    bool Running() const { return exchange_ != nullptr; }

private:
    void Step();

    TcpClient* client_ = nullptr;
    exchange::Exchange* exchange_ = nullptr;
    std::function<void()> done_;
    TcpClient::Ticket ticket_ = 0;
    bool cancelled_ = false;
};

}  // namespace netloop
