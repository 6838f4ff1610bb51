// The link factory of this build. The Modbus client that serves several links
// at once is not in device/ yet, so every link reports that it cannot open and
// its devices stay offline; the rest of the gateway runs as configured.

#include "gateway/device_link.h"

namespace gateway {

namespace {

class UnwiredLink final : public DeviceLink {
public:
    OpenResult Open() override {
        return {false, "this build has no Modbus client for the gateway's links"};
    }
    void Close() override {}
    Failure ReadRegisters(uint8_t, uint16_t, uint16_t, uint8_t*, size_t) override {
        return Failure::LinkDown;
    }
    Identity Identify(uint8_t) override { return {Identity::Result::LinkDown, 0, 0}; }
    RelayResult SwitchRelay(uint8_t, bool, const std::string&) override {
        return RelayResult::Failed;
    }
};

class UnwiredFactory final : public LinkFactory {
public:
    std::unique_ptr<DeviceLink> Make(const LinkConfig&) override {
        return std::make_unique<UnwiredLink>();
    }
};

}  // namespace

LinkFactory& ModbusLinkFactory() {
    static UnwiredFactory factory;
    return factory;
}

}  // namespace gateway
