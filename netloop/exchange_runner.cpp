#include "netloop/exchange_runner.h"

namespace netloop {

void ExchangeRunner::Start(TcpClient& client, exchange::Exchange& exchange,
                           std::function<void()> done) {
    client_ = &client;
    exchange_ = &exchange;
    done_ = std::move(done);
    cancelled_ = false;
    Step();
}

void ExchangeRunner::Cancel() {
    if (!exchange_ || cancelled_) return;
    cancelled_ = true;
    // The outcome of the request in flight comes back through its callback.
    client_->Cancel(ticket_);
}

void ExchangeRunner::Step() {
    if (cancelled_) exchange_->Cancel();
    const std::optional<exchange::Request> request = exchange_->Next();
    if (!request) {
        exchange_ = nullptr;
        ticket_ = 0;
        if (done_) {
            const std::function<void()> done = std::move(done_);
            done_ = nullptr;
            done();
        }
        return;
    }
    exchange::Request r = *request;
    // Once cancelled, what the exchange still asks for (the clearing) must go out.
    if (cancelled_ && r.cancellable) {
        exchange::Reply reply;
        reply.outcome = exchange::Outcome::Cancelled;
        exchange_->Take(reply);
        Step();
        return;
    }
    ticket_ = client_->Submit(r, [this](const exchange::Reply& reply) {
        if (cancelled_) exchange_->Cancel();
        exchange_->Take(reply);
        Step();
    });
}

}  // namespace netloop
