#pragma once
// Identification as a sequence: registers 0 (device type) and 1 (firmware),
// read up to device::kIdentifyTries times with their own tries each, ending at
// the first answer. The outcome is the device::Identification the blocking
// device::Identify gives.

#include "device/identify.h"
#include "exchange/exchange.h"

namespace exchange {

class IdentifyExchange final : public Exchange {
public:
    explicit IdentifyExchange(uint8_t unit) : unit_(unit) {}

    std::optional<Request> Next() override;
    void Take(const Reply& reply) override;

    // Complete once Next() gave nothing.
    const device::Identification& Result() const { return identity_; }

private:
    void Finish(const Reply& last);

    uint8_t unit_;
    int tries_ = 0;
    bool done_ = false;
    Request last_;
    device::Identification identity_;
};

}  // namespace exchange
