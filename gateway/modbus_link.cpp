// The links of kr370-gateway: one device::ModbusClient per serial line or TCP
// endpoint, with the live poller's time-outs and the panel's identification.

#include <atomic>

#include "device/command_codes.h"
#include "device/command_protocol.h"
#include "device/identify.h"
#include "device/live_poller.h"
#include "device/modbus_client.h"
#include "device/password_codec.h"
#include "gateway/device_link.h"
#include "language/language_table.h"

namespace gateway {

namespace {

// A try may remake a broken TCP connection within the read time-out; the first
// connection gets no longer, which also keeps a stop during it short.
constexpr uint32_t kConnectTimeoutMs = device::kLiveReadTimeoutMs;

}  // namespace

Failure ToFailure(int32_t result) {
    if (result >= 0) return Failure::None;
    if (device::ExceptionCode(result) != 0) return Failure::Exception;
    switch (result) {
        case device::kNoAnswer:
            return Failure::NoAnswer;
        case device::kBadFrame:
        case device::kBufferTooSmall:
            return Failure::BadFrame;
        case device::kNotOpen:
        case device::kLinkBroken:
            return Failure::LinkDown;
        default:
            return Failure::Other;
    }
}

Identity IdentityOf(const device::Identity& id) {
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
            if (ToFailure(id.result) == Failure::LinkDown) out.result = Identity::Result::LinkDown;
            break;
        case device::IdentifyStatus::NoAnswer:
        case device::IdentifyStatus::Exception:
        case device::IdentifyStatus::Cancelled:
            break;
    }
    return out;
}

namespace {

class ModbusLink final : public DeviceLink {
public:
    explicit ModbusLink(const LinkConfig& line) : line_(line) {}

    OpenResult Open() override {
        int32_t result = 0;
        if (line_.kind == LinkConfig::Kind::Tcp) {
            result = client_.OpenTcp(line_.tcp.host, line_.tcp.port, kConnectTimeoutMs);
        } else {
            const SerialLine& s = line_.serial;
            device::SerialSettings settings;
            settings.baud = static_cast<int>(s.baud);
            settings.dataBits = s.framing == Framing::Ascii ? 7 : 8;
            settings.parity = s.parity;
            settings.stopBits = s.stopBits;
            result = client_.OpenSerial(s.device,
                                        s.framing == Framing::Ascii ? device::SerialFraming::Ascii
                                                                    : device::SerialFraming::Rtu,
                                        settings);
        }
        if (result == 0) return {true, {}};
        std::string why = device::ErrorText(result);
        if (result == device::kOpenFailed)
            why = line_.kind == LinkConfig::Kind::Tcp ? "connection refused or timed out"
                                                      : "the port refused to open";
        if (result == device::kPermissionDenied)
            why += " (the user needs group " + device::PortAccessGroup(line_.serial.device) + ")";
        return {false, why};
    }

    void Close() override { client_.Close(); }

    void Cancel() override { cancel_ = true; }

    Failure ReadRegisters(uint8_t unit, uint16_t first, uint16_t count, uint8_t* out, size_t size,
                          Tries tries) override {
        const uint32_t retries = tries == Tries::Live ? device::kLiveReadRetries : 0;
        const int32_t result =
            client_.ReadRegisters(unit, first, count, out, static_cast<uint32_t>(size),
                                  device::kLiveReadTimeoutMs, retries, &cancel_);
        // The client takes only whole answers: a positive result is 2 bytes a register.
        return ToFailure(result);
    }

    Identity Identify(uint8_t unit) override {
        return IdentityOf(device::Identify(client_, unit, &cancel_));
    }

    // Password in, probe, command, password cleared. The writes are strict: a
    // device that stops answering costs the line two unanswered writes rather
    // than seventeen, and the clearing is still tried whatever came before.
    RelayResult SwitchRelay(uint8_t unit, bool on, const std::string& password) override {
        // The configuration refuses passwords the device cannot hold.
        const auto registers = device::EncodePassword(language::ToUtf16(password));
        if (!registers) return RelayResult::Failed;
        RelayResult result = RelayResult::Failed;
        if (device::WritePasswordRegisters(client_, unit, *registers, true)) {
            const int32_t probe = device::ProbeAccess(client_, unit);
            if (probe == 1) {
                const int32_t done = device::WriteCommand(
                    client_, unit, on ? device::kCmdLoadOn : device::kCmdLoadOff,
                    device::kCommandTimeoutMs, device::kCommandRetries);
                // With the password taken, the device refuses a load command
                // only while remote control is locked.
                if (done == 1) {
                    result = RelayResult::Done;
                } else if (device::ExceptionCode(done) != 0) {
                    result = RelayResult::Locked;
                }
            } else if (device::ExceptionCode(probe) != 0) {
                result = RelayResult::Denied;
            }
        }
        device::ClearPasswordRegisters(client_, unit, true);
        return result;
    }

    Forwarded Forward(const exchange::Request& request) override {
        Forwarded out;
        int32_t result = 0;
        if (request.function == exchange::Function::ReadHolding) {
            out.data.resize(2 * size_t{request.value});
            result = client_.ReadRegisters(request.unit, request.address, request.value,
                                           out.data.data(), static_cast<uint32_t>(out.data.size()),
                                           request.timeoutMs, request.retries, &cancel_);
        } else {
            result = client_.WriteRegister(request.unit, request.address, request.value,
                                           request.timeoutMs, request.retries, &cancel_);
        }
        out.failure = ToFailure(result);
        out.exception = static_cast<uint8_t>(device::ExceptionCode(result));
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
        return link.kind == LinkConfig::Kind::Tcp;
    }
};

}  // namespace

LinkFactory& ModbusLinkFactory() {
    static ModbusFactory factory;
    return factory;
}

}  // namespace gateway
