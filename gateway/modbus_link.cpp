// The links of kr370-gateway: one device::ModbusClient per serial line or TCP
// endpoint, with the live poller's time-outs and the panel's identification.

#include <atomic>

#include "device/command_codes.h"
#include "device/identify.h"
#include "device/live_poller.h"
#include "device/modbus_client.h"
#include "device/password_codec.h"
#include "exchange/blocking_driver.h"
#include "gateway/device_link.h"
#include "language/language_table.h"

namespace gateway {

namespace {

// A try may remake a broken TCP connection within the read time-out; the first
// connection gets no longer, which also keeps a stop during it short.
constexpr uint32_t kConnectTimeoutMs = device::kLiveReadTimeoutMs;

}  // namespace

// Maps a device result straight to the kind given by device::KindOf.
Failure ToFailure(const device::Result& result) {
    return device::KindOf(result);
}

Identity IdentityOf(const device::Identification& id) {
    // Type and firmware are copied whatever the outcome; the result defaults to NoAnswer and
    // changes only in the cases below.
    Identity out{Identity::Result::NoAnswer, id.deviceType, id.firmware};
    switch (id.status) {
        case device::IdentifyStatus::Identified:
            out.result = Identity::Result::Ok;
            break;
        case device::IdentifyStatus::NotKr370:
            out.result = Identity::Result::WrongType;
            break;
        case device::IdentifyStatus::NoFirmware:
            out.result = Identity::Result::NoFirmware;
            break;
        case device::IdentifyStatus::LinkFailure:
            // Only a link failure whose kind is LinkDown is reported as LinkDown; other link
            // failures stay NoAnswer.
            if (ToFailure(id.result) == Failure::LinkDown) out.result = Identity::Result::LinkDown;
            break;
        case device::IdentifyStatus::NoAnswer:
        case device::IdentifyStatus::Exception:
        case device::IdentifyStatus::Cancelled:
            break;
    }
    return out;
}

RelayResult RelayOf(exchange::CommandResult result) {
    switch (result) {
        case exchange::CommandResult::Done:
            return RelayResult::Done;
        case exchange::CommandResult::Denied:
            return RelayResult::Denied;
        case exchange::CommandResult::Locked:
            return RelayResult::Locked;
        // Any other command result, present or future, counts as Failed.
        default:
            return RelayResult::Failed;
    }
}

RelayResult RunRelay(DeviceLink& link, uint8_t unit, bool on, const std::string& password) {
    // The configuration refuses passwords the device cannot hold.
    const auto registers = device::EncodePassword(language::ToUtf16(password));
    if (!registers) return RelayResult::Failed;
    exchange::GuardedCommand command(unit, *registers,
                                     on ? device::kCmdLoadOn : device::kCmdLoadOff);
    // Blocks until the guarded command has run on the link.
    link.Run(command);
    return RelayOf(command.Result());
}

namespace {

class ModbusLink final : public DeviceLink {
public:
    explicit ModbusLink(const LinkConfig& line) : line_(line) {}

    OpenResult Open() override {
        device::Result result;
        if (line_.kind == LinkConfig::Kind::Tcp) {
            result = client_.OpenTcp(line_.tcp.host, line_.tcp.port, kConnectTimeoutMs);
        } else {
            const SerialLine& s = line_.serial;
            device::SerialSettings settings;
            settings.baud = static_cast<int>(s.baud);
            // ASCII framing uses 7 data bits and RTU uses 8; parity and stop bits come from the
            // line's configuration.
            settings.dataBits = s.framing == Framing::Ascii ? 7 : 8;
            settings.parity = s.parity;
            settings.stopBits = s.stopBits;
            result = client_.OpenSerial(s.device,
                                        s.framing == Framing::Ascii ? device::SerialFraming::Ascii
                                                                    : device::SerialFraming::Rtu,
                                        settings);
        }
        if (result.Ok()) return {true, {}};
        std::string why = device::ErrorText(result);
        // The generic open failure is replaced by a plainer text for each kind of link.
        if (result == device::Status::OpenFailed)
            why = line_.kind == LinkConfig::Kind::Tcp ? "connection refused or timed out"
                                                      : "the port refused to open";
        if (result == device::Status::PermissionDenied)
            why += " (the user needs group " + device::PortAccessGroup(line_.serial.device) + ")";
        return {false, why};
    }

    void Close() override { client_.Close(); }

    // Sets the flag that Send and Forward pass down, so a blocking exchange in progress can end
    // early.
    void Cancel() override { cancel_ = true; }

    exchange::Reply Send(const exchange::Request& request, std::span<uint8_t> buffer) override {
        return exchange::SendBlocking(client_, request, buffer, &cancel_);
    }

    // Without the cancel: a relay command once begun clears its password whole.
    void Run(exchange::Exchange& exchange) override { exchange::RunBlocking(client_, exchange); }

    Forwarded Forward(const exchange::Request& request) override {
        Forwarded out;
        device::Result result;
        if (request.function == exchange::Function::ReadHolding) {
            // Two bytes per register: for reads, `value` is the register count.
            out.data.resize(2 * size_t{request.value});
            result = client_.ReadRegisters(request.unit, request.address, request.value,
                                           out.data.data(), static_cast<uint32_t>(out.data.size()),
                                           request.timeoutMs, request.retries, &cancel_);
        } else {
            // For writes, `value` is the register's new content.
            result = client_.WriteRegister(request.unit, request.address, request.value,
                                           request.timeoutMs, request.retries, &cancel_);
        }
        out.failure = ToFailure(result);
        out.exception = result.exception;
        // A failed answer carries no data, so callers can rely on empty data whenever failure is
        // set.
        if (out.failure != Failure::None) out.data.clear();
        return out;
    }

private:
    const LinkConfig line_;
    device::ModbusClient client_;
    device::CancelFlag cancel_{false};
};

class ModbusFactory final : public LinkFactory {
public:
    std::unique_ptr<DeviceLink> Make(const LinkConfig& link) override {
        return std::make_unique<ModbusLink>(link);
    }
    bool OnLoop(const LinkConfig& link) const override {
        // Reports true for TCP links only.
        return link.kind == LinkConfig::Kind::Tcp;
    }
};

}  // namespace

// Returns one factory instance, made on the first call and shared by every later one.
LinkFactory& ModbusLinkFactory() {
    static ModbusFactory factory;
    return factory;
}

}  // namespace gateway
