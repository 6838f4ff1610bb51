#pragma once
// A link without Modbus underneath: every unit is a simulated device's register
// map (the simulator's model), read in-process. Tests switch units silent, make
// the link refuse to open and count what the worker asked.

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "device/command_codes.h"
#include "gateway/device_link.h"
#include "sim/device_model.h"

namespace gwtest {

// What every fake link of a test shares.
struct FakeWorld {
    std::mutex mu;
    std::map<uint8_t, std::unique_ptr<sim::DeviceModel>> units;
    std::set<uint8_t> silent;
    std::set<uint8_t> wrongType;
    bool refuseOpen = false;
    int opens = 0;
    // Unit and first register of every read of the live blocks, in order, over all links.
    std::vector<std::pair<uint8_t, uint16_t>> reads;
    std::vector<uint32_t> readRetries;    // of each read
    std::vector<uint8_t> forwards;        // unit of every client request passed on
    int identifications = 0;              // reads of the type and firmware registers
    std::vector<std::string> relayCalls;  // "unit:on:password", one per exchange run
    // Unit ids that answer; others are silent. Empty: all of 1..247.
    std::set<uint8_t> present;
    // When set, a unit is also silent while the file "<controlDir>/silent-<unit>" exists
    // (for tests that run the whole program).
    std::string controlDir;

    sim::DeviceModel& Unit(uint8_t unit) {
        auto& model = units[unit];
        if (!model) {
            sim::SimConfig cfg;
            cfg.unitId = unit;
            model = std::make_unique<sim::DeviceModel>(cfg);
            model->Set(6, static_cast<uint16_t>(100 * unit));  // 1.00 V per unit id
        }
        return *model;
    }

    void SetSilent(uint8_t unit, bool on) {
        std::lock_guard lock(mu);
        if (on) {
            silent.insert(unit);
        } else {
            silent.erase(unit);
        }
    }

    size_t ForwardCount(uint8_t unit) {
        std::lock_guard lock(mu);
        size_t n = 0;
        for (uint8_t u : forwards) n += u == unit ? 1 : 0;
        return n;
    }

    size_t ReadCount(uint8_t unit) {
        std::lock_guard lock(mu);
        size_t n = 0;
        for (const auto& r : reads) n += r.first == unit ? 1 : 0;
        return n;
    }
};

class FakeLink final : public gateway::DeviceLink {
public:
    explicit FakeLink(FakeWorld& world) : world_(world) {}

    gateway::OpenResult Open() override {
        std::lock_guard lock(world_.mu);
        ++world_.opens;
        if (world_.refuseOpen) return {false, "refused by the test"};
        return {true, {}};
    }
    void Close() override {}

    exchange::Reply Send(const exchange::Request& request, std::span<uint8_t> buffer) override {
        std::lock_guard lock(world_.mu);
        const uint8_t unit = request.unit;
        exchange::Reply reply;
        const bool identifying = request.address == device::kRegDeviceType;
        if (identifying) {
            ++world_.identifications;
        } else {
            world_.reads.emplace_back(unit, request.address);
            world_.readRetries.push_back(request.retries);
        }
        if (!Answers(unit)) return reply;
        if (request.function != exchange::Function::ReadHolding ||
            buffer.size() < 2u * request.value) {
            reply.outcome = exchange::Outcome::BadFrame;
            return reply;
        }
        sim::DeviceModel& model = world_.Unit(unit);
        const uint8_t code = model.Read(request.address, request.value, buffer.data());
        if (code != 0) {
            reply.outcome = exchange::Outcome::Exception;
            reply.exception = code;
            return reply;
        }
        if (identifying && world_.wrongType.count(unit)) {
            buffer[0] = 0;
            buffer[1] = 99;
        }
        reply.outcome = exchange::Outcome::Answered;
        reply.data = buffer.first(2u * request.value);
        return reply;
    }

    gateway::Forwarded Forward(const exchange::Request& request) override {
        std::lock_guard lock(world_.mu);
        world_.forwards.push_back(request.unit);
        if (!Answers(request.unit)) return {gateway::Failure::NoAnswer, 0, {}};
        if (request.function != exchange::Function::ReadHolding)
            return {gateway::Failure::Other, 0, {}};
        gateway::Forwarded out{gateway::Failure::None, 0, std::vector<uint8_t>(2u * request.value)};
        if (world_.Unit(request.unit).Read(request.address, request.value, out.data.data()) != 0)
            out = {gateway::Failure::Exception, 2, {}};
        return out;
    }

    // Each request goes to the unit's model, which judges the password and
    // the remote lock as the device would. A run is recorded as
    // "unit:on|off|-:password", the password as its first eight writes held it.
    void Run(exchange::Exchange& exchange) override {
        std::lock_guard lock(world_.mu);
        std::string password, command = "-";
        int passwordWrites = 0;
        uint8_t unit = 0;
        while (const std::optional<exchange::Request> request = exchange.Next()) {
            unit = request->unit;
            exchange::Reply reply;
            uint8_t data[2 * 125] = {};
            if (!Answers(unit)) {
                reply.outcome = exchange::Outcome::NoAnswer;
            } else {
                sim::DeviceModel& model = world_.Unit(unit);
                uint8_t code = 0;
                if (request->function == exchange::Function::ReadHolding) {
                    code = model.Read(request->address, request->value, data);
                    if (code == 0) reply.data = std::span<const uint8_t>(data, 2u * request->value);
                } else {
                    sim::DeviceModel::After after{};
                    code = model.Write(request->address, request->value, after);
                    if (request->address >= device::kRegPasswordFirst && passwordWrites < 8) {
                        ++passwordWrites;
                        if (request->value != 0) password += static_cast<char>(request->value);
                    }
                    if (request->address == device::kRegCommand &&
                        request->value != device::kCmdProbe)
                        command = request->value == device::kCmdLoadOn ? "on" : "off";
                }
                reply.outcome =
                    code == 0 ? exchange::Outcome::Answered : exchange::Outcome::Exception;
                reply.exception = code;
            }
            exchange.Take(reply);
        }
        world_.relayCalls.push_back(std::to_string(unit) + ":" + command + ":" + password);
    }

private:
    bool Answers(uint8_t unit) const {
        if (world_.silent.count(unit)) return false;
        if (!world_.controlDir.empty() &&
            ::access((world_.controlDir + "/silent-" + std::to_string(unit)).c_str(), F_OK) == 0)
            return false;
        return world_.present.empty() || world_.present.count(unit) != 0;
    }

    FakeWorld& world_;
};

class FakeFactory final : public gateway::LinkFactory {
public:
    explicit FakeFactory(FakeWorld& world) : world_(world) {}
    std::unique_ptr<gateway::DeviceLink> Make(const gateway::LinkConfig& link) override {
        std::lock_guard lock(world_.mu);
        made.push_back(link.Label());
        return std::make_unique<FakeLink>(world_);
    }
    std::vector<std::string> made;

private:
    FakeWorld& world_;
};

}  // namespace gwtest
