/*
 * Ties links, devices, MQTT sessions, archive writers, metrics and the Modbus TCP server into one
 * gateway. Apply compares a configuration with the running maps and stops or starts only the links
 * and devices that differ. Link threads report back through the observer methods, which update the
 * device runtime, metrics and MQTT. mu_ guards the maps, and calls out are made after the lock is
 * released, except a link's Forward. Relay commands from MQTT take a per-device command guard;
 * when a client holds that guard, the command waits in waitingRelays_ until a release retries it.
 */
#include "gateway/gateway.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "device/quantities.h"
#include "gateway/ha_discovery.h"
#include "gateway/log.h"
#include "language/language_table.h"

namespace gateway {

namespace {

class LogReportBox final : public language::MessageBox {
public:
    language::BoxAnswer Show(const std::u16string& text, const std::u16string& /*title*/,
                             language::BoxIcon, language::BoxButtons buttons) override {
        std::string line = language::ToUtf8(text);
        // Newlines are flattened so a multi-line archive report stays one log record; the box
        // answers with CloseAnswer for whatever buttons were offered.
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        LogError("archive: " + line);
        return language::CloseAnswer(buttons);
    }
};

// The firmware's high byte is the major and its low byte the minor: type 5 with firmware 0x0102
// gives {"type":5,"firmware":"1.2"}.
std::string InfoJson(const Identity& identity) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{\"type\":%u,\"firmware\":\"%u.%u\"}", identity.type,
                  identity.firmware >> 8, identity.firmware & 0xFFu);
    return buf;
}

const char* RelayText(RelayResult result) {
    switch (result) {
        case RelayResult::Done:
            return "ok";
        case RelayResult::Denied:
            return "denied: wrong password";
        case RelayResult::Locked:
            return "denied: remote control locked";
        case RelayResult::Failed:
            break;
    }
    // Failed and any value outside the listed cases both read as no answer.
    return "failed: no answer";
}

}  // namespace

language::MessageBox& LogReports() {
    // One static box serves every archive group.
    static LogReportBox box;
    return box;
}

Gateway::Gateway(LinkFactory& factory, const language::LanguageTable& texts)
    : factory_(factory), texts_(texts) {
    // Runs on whichever thread releases a guard: queued gateway relay commands are retried first,
    // then waiting clients are resumed on the first loop, where the server lives.
    guards_.SetOnRelease([this] {
        RetryRelays();
        if (serving_)
            loops_.front()->Post([this] {
                if (server_) server_->ResumeWaiting();
            });
    });
}

namespace {
// One loop's thread carries the reads of some 6,000 devices a second on
// loopback, most of it the kernel's. Links share one loop up to this many
// devices (a second loop only costs wake-ups below it), then a few more loops
// keep the threads fixed and leave room for 10,000.
constexpr size_t kDevicesPerLoop = 2500;

size_t MaxLoops() {
    // hardware_concurrency may return 0, so at least one loop is allowed and never more than four.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}
}  // namespace

void Gateway::AddLoop() {
    // Never reallocated: a guard's release reads the first loop from another thread.
    loops_.reserve(MaxLoops());
    loops_.push_back(std::make_unique<LinkLoop>());
    // loopDevices_ runs parallel to loops_: entry i counts the devices placed on loops_[i].
    loopDevices_.push_back(0);
}

LinkLoop& Gateway::Loop() {
    // The first loop is made lazily, by the server or by the first link that runs on a loop.
    if (loops_.empty()) AddLoop();
    return *loops_.front();
}

bool Gateway::StartServer(const ModbusServerConfig& config, std::string& error) {
    serverConfig_ = config;
    if (!config.enabled) return true;
    LinkLoop& loop = Loop();
    bool ok = false;
    // The server is made and started on the loop's own thread; RunAndWait blocks, so `ok` and
    // `error` are read only after it finishes.
    loop.RunAndWait([&] {
        server_ = std::make_unique<ModbusServer>(
            loop.Loop(), config, static_cast<ForwardTarget&>(*this), guards_, metrics_);
        ok = server_->Start(error);
        if (ok) {
            serverPort_ = server_->Port();
        } else {
            server_.reset();
        }
    });
    // Only once this is true do the guard release callback and Stop touch loops_.front(), so the
    // loop exists whenever they do.
    serving_ = ok;
    return ok;
}

std::optional<std::string> Gateway::DeviceOf(uint8_t serverUnit) {
    std::lock_guard lock(mu_);
    // serverUnits_ is replaced at the end of each Apply, so a client unit resolves against the
    // latest configuration.
    auto it = serverUnits_.find(serverUnit);
    if (it == serverUnits_.end()) return std::nullopt;
    return it->second;
}

bool Gateway::Forward(const std::string& device, exchange::Request request,
                      Link::ForwardDone done) {
    std::lock_guard lock(mu_);
    auto it = devices_.find(device);
    if (it == devices_.end()) return false;
    auto link = links_.find(it->second->link);
    if (link == links_.end()) return false;
    // The client's unit number only chooses the device; the request goes out on the bus with the
    // device's configured unit.
    request.unit = it->second->config.unit;
    link->second->Forward(request, std::move(done));
    return true;
}

Gateway::~Gateway() {
    Stop();
}

Gateway::DeviceRuntime* Gateway::Find(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = devices_.find(name);
    // The pointer outlives the lock; StopDevice and StopLink take a device off its worker before
    // its runtime leaves the map.
    return it == devices_.end() ? nullptr : it->second.get();
}

std::string Gateway::Health() const {
    std::lock_guard lock(mu_);
    size_t online = 0;
    for (const auto& [name, d] : devices_) online += d->online ? 1 : 0;
    return "ok: " + std::to_string(online) + " of " + std::to_string(devices_.size()) +
           " devices online\n";
}

void Gateway::Apply(const GatewayConfig& config) {
    // Only the first call copies the MQTT, Home Assistant and archive settings and builds the
    // client and archive group; later calls just warn when those differ.
    if (!started_) {
        mqtt_ = config.mqtt;
        homeAssistant_ = config.homeAssistant;
        archive_ = config.archive;
        if (mqtt_.enabled) {
            mqttClient_ = std::make_unique<MqttClient>(mqtt_);
            std::string error;
            if (!mqttClient_->Start(error)) {
                LogError("mqtt: " + error);
                // An MQTT client that fails to start is dropped, so the gateway runs on and
                // devices get no sessions.
                mqttClient_.reset();
            }
        }
        if (!archive_.root.empty()) {
            archives_ = std::make_unique<archive::ArchiveGroup>(
                archive::ArchivePlatform{&archive::SystemClock(), &archive::SystemSleeper(),
                                         &archive::PosixFileSystem(), &LogReports(), &texts_},
                archive_.root);
            archives_->Start();
        }
        started_ = true;
    } else {
        if (!(config.mqtt == mqtt_))
            LogWarning("reload: changes of [mqtt] take effect after a restart");
        if (!(config.homeAssistant == homeAssistant_))
            LogWarning("reload: changes of [homeassistant] take effect after a restart");
        if (!(config.archive == archive_))
            LogWarning("reload: changes of [archive] take effect after a restart");
        if (!(config.modbusServer == serverConfig_))
            LogWarning("reload: changes of [modbus_server] take effect after a restart");
    }

    struct Wanted {
        const LinkConfig* link;
        const DeviceConfig* device;
    };
    // Both maps are keyed by name or label; a duplicate later in the configuration replaces the
    // earlier entry.
    std::map<std::string, Wanted> wanted;
    std::map<std::string, const LinkConfig*> wantedLinks;
    for (const LinkConfig& link : config.links) {
        wantedLinks[link.Label()] = &link;
        for (const DeviceConfig& device : link.devices) wanted[device.name] = {&link, &device};
    }

    // A device that left the configuration leaves Home Assistant too; one that
    // only moves keeps its entities.
    std::vector<MqttSession*> gone;
    {
        std::lock_guard lock(mu_);
        for (const auto& [name, runtime] : devices_) {
            if (wanted.count(name) == 0 && runtime->mqtt) gone.push_back(runtime->mqtt.get());
        }
    }
    // Discovery is removed outside the lock; the runtimes are still in devices_ here, so the
    // pointers are valid.
    for (MqttSession* session : gone) session->RemoveDiscovery();

    // Links that are gone or whose line settings changed stop with their devices.
    std::vector<std::string> labels;
    {
        std::lock_guard lock(mu_);
        for (const auto& [label, worker] : links_) labels.push_back(label);
    }
    for (const std::string& label : labels) {
        auto it = wantedLinks.find(label);
        // links_ is read without the lock because only Apply and Stop change it.
        Link* worker = links_.at(label).get();
        // Stopping a link removes all its devices, so devices on a changed line are started afresh
        // below.
        if (it == wantedLinks.end() || !worker->Line().SameLine(*it->second)) StopLink(label);
    }

    // Devices that are gone, moved to another link or given another unit.
    std::map<std::string, std::vector<std::string>> leaving;  // by link
    {
        std::lock_guard lock(mu_);
        for (const auto& [name, runtime] : devices_) {
            auto it = wanted.find(name);
            // A moved or renumbered device is stopped here and, since Find then misses it, started
            // anew by the loop below.
            if (it == wanted.end() || it->second.link->Label() != runtime->link ||
                it->second.device->unit != runtime->config.unit)
                leaving[runtime->link].push_back(name);
        }
    }
    for (const auto& [label, names] : leaving) {
        Link* worker = links_.at(label).get();
        for (const std::string& name : names) {
            StopDevice(name, *worker);
            LogInfo("device " + name + ": removed");
        }
    }

    for (const LinkConfig& link : config.links) {
        const std::string label = link.Label();
        Link* worker = nullptr;
        bool fresh = false;
        {
            std::lock_guard lock(mu_);
            if (auto it = links_.find(label); it != links_.end()) worker = it->second.get();
        }
        if (worker == nullptr) {
            std::unique_ptr<Link> made;
            // The factory chooses: a link on a shared event loop, placed by load, or a worker
            // owning the transport the factory makes.
            if (factory_.OnLoop(link)) {
                made = std::make_unique<LoopLink>(link, LoopFor(link), *this);
            } else {
                made = std::make_unique<LinkWorker>(link, factory_.Make(link), *this);
            }
            worker = made.get();
            std::lock_guard lock(mu_);
            links_[label] = std::move(made);
            fresh = true;
        }
        for (const DeviceConfig& device : link.devices) {
            DeviceRuntime* runtime = Find(device.name);
            if (runtime == nullptr) {
                StartDevice(label, device, *worker);
                LogInfo("device " + device.name + ": unit " + std::to_string(device.unit) + " on " +
                        label + ", every " + std::to_string(device.periodMs) + " ms");
            } else {
                bool changed = false;
                {
                    std::lock_guard lock(mu_);
                    changed = !(runtime->config == device);
                    // An unchanged device keeps polling untouched; the worker hears of a device
                    // only when its settings differ.
                    runtime->config = device;
                }
                if (changed) worker->UpdateDevice(device);
            }
        }
        // A new link starts only after every device of this configuration has been added to it.
        if (fresh) worker->Start();
    }

    std::map<uint8_t, std::string> units;
    for (const LinkConfig& link : config.links) {
        // Devices sharing a server unit collide; the later one in the configuration wins.
        for (const DeviceConfig& device : link.devices) units[device.ServerUnit()] = device.name;
    }
    std::lock_guard lock(mu_);
    serverUnits_ = std::move(units);
}

LinkLoop& Gateway::LoopFor(const LinkConfig& link) {
    Loop();
    // A link with no devices still counts as one. Example: one loop holding 2400 devices and a new
    // 200-device link: 2600 > 2500, so a second loop is added (below the cap) and gets 200; once
    // the cap is reached, the least loaded loop takes it regardless.
    const size_t devices = std::max<size_t>(1, link.devices.size());
    size_t least = static_cast<size_t>(std::min_element(loopDevices_.begin(), loopDevices_.end()) -
                                       loopDevices_.begin());
    if (loopDevices_[least] + devices > kDevicesPerLoop && loops_.size() < MaxLoops()) {
        AddLoop();
        least = loops_.size() - 1;
    }
    loopDevices_[least] += devices;
    loopOfLink_[link.Label()] = least;
    return *loops_[least];
}

void Gateway::StartDevice(const std::string& link, const DeviceConfig& config, Link& worker) {
    auto runtime = std::make_unique<DeviceRuntime>();
    runtime->config = config;
    runtime->link = link;
    runtime->values = std::make_unique<device::LiveValues>();
    // LiveValues sits in its own allocation, so the pointer taken below stays valid after the
    // runtime moves into the map.
    runtime->values->running = 1;
    metrics_.AddDevice(config.name, config.unit);

    if (mqttClient_) {
        const std::string name = config.name;
        MqttSession::Handlers handlers;
        // Handlers capture the name, not the runtime, and look the device up on each call, so a
        // removed device is ignored.
        handlers.relaySet = [this, name](bool on) { OnRelaySet(name, on); };
        handlers.connected = [this, name](bool connected) {
            metrics_.SetMqttConnected(name, connected);
        };
        runtime->mqtt = std::make_unique<MqttSession>(*mqttClient_, name, std::move(handlers));
        metrics_.SetMqttConnected(name, false);
        runtime->mqtt->Start();
    }

    if (archives_) {
        const std::string folder = archive_.root + "/" + config.name;
        // An existing folder is fine; any other failure is only logged, and the writer is still
        // added.
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            LogError("archive: cannot create " + folder + ": " + std::strerror(errno));
        // The device folder is the gateway's own: made again if removed.
        archives_->Add(config.name, *runtime->values, language::ToUtf16(folder + "/"),
                       archive::MissingFolder::Make);
    }

    device::LiveValues* values = runtime->values.get();
    {
        std::lock_guard lock(mu_);
        devices_[config.name] = std::move(runtime);
    }
    // The worker gets the device last, once its runtime is in devices_, so its first callbacks
    // find it.
    worker.AddDevice(config, values);
}

void Gateway::StopDevice(const std::string& name, Link& worker) {
    worker.RemoveDevice(name);
    std::vector<std::unique_ptr<DeviceRuntime>> stopping;
    {
        std::lock_guard lock(mu_);
        auto it = devices_.find(name);
        // A device already gone leaves metrics and writers untouched.
        if (it == devices_.end()) return;
        stopping.push_back(std::move(it->second));
        devices_.erase(it);
    }
    metrics_.RemoveDevice(name);
    EndDevices(stopping);
}

void Gateway::StopLink(const std::string& label) {
    Link* worker = nullptr;
    std::vector<std::string> names;
    {
        std::lock_guard lock(mu_);
        auto it = links_.find(label);
        if (it == links_.end()) return;
        worker = it->second.get();
        for (const auto& [name, runtime] : devices_) {
            if (runtime->link == label) names.push_back(name);
        }
    }
    // The worker first, so that its devices' last records and statuses are final.
    worker->Stop();
    std::vector<std::unique_ptr<DeviceRuntime>> stopping;
    for (const std::string& name : names) {
        worker->RemoveDevice(name);
        std::lock_guard lock(mu_);
        auto it = devices_.find(name);
        stopping.push_back(std::move(it->second));
        devices_.erase(it);
    }
    for (auto& runtime : stopping) metrics_.RemoveDevice(runtime->config.name);
    EndDevices(stopping);
    // The link is moved out under the lock and destroyed at scope end, after the lock is released.
    std::unique_ptr<Link> gone;
    {
        std::lock_guard lock(mu_);
        auto it = links_.find(label);
        gone = std::move(it->second);
        links_.erase(it);
    }
    if (auto it = loopOfLink_.find(label); it != loopOfLink_.end()) {
        loopDevices_[it->second] -=
            std::min(loopDevices_[it->second], std::max<size_t>(1, names.size()));
        loopOfLink_.erase(it);
    }
}

void Gateway::EndDevices(const std::vector<std::unique_ptr<DeviceRuntime>>& stopping) {
    // running drops for every device before any session closes or writer is removed; the writers
    // go in a single Remove call.
    for (const auto& runtime : stopping) runtime->values->running = 0;
    for (const auto& runtime : stopping) {
        if (runtime->mqtt) runtime->mqtt->Close();
    }
    if (archives_) {
        std::vector<std::string> names;
        for (const auto& runtime : stopping) names.push_back(runtime->config.name);
        archives_->Remove(names);
    }
}

void Gateway::Stop() {
    // Clients first: what they wait for ends with their connections.
    if (serving_) {
        loops_.front()->RunAndWait([this] {
            if (server_) server_->Stop();
            server_.reset();
        });
        serving_ = false;
    }
    // The day files close and reach the disk while the links and the broker
    // session wind down: their sync is most of a stop at 10,000 devices, and a
    // record of the last second is not worth the wait.
    std::thread archives([this] {
        if (archives_) archives_->Stop();
    });
    std::vector<std::string> labels;
    {
        std::lock_guard lock(mu_);
        for (const auto& [label, worker] : links_) labels.push_back(label);
    }
    // Every worker first, then every device together: stopping link by link
    // would add up the requests in flight and the archive writers' looks.
    for (const std::string& label : labels) links_.at(label)->RequestStop();
    // The broker hears the gateway go, then each device, while the links wind
    // down: waiting for 10,000 acknowledgements after the links added up to
    // half a stop. A closed session publishes nothing more, so no late cycle
    // says a device is back.
    std::vector<MqttSession*> sessions;
    {
        std::lock_guard lock(mu_);
        for (const auto& [name, runtime] : devices_) {
            if (runtime->mqtt) sessions.push_back(runtime->mqtt.get());
        }
    }
    std::thread broker([this, &sessions] {
        if (!mqttClient_) return;
        mqttClient_->Closing();
        for (MqttSession* session : sessions) session->Close();
        mqttClient_->Stop();
    });
    // A loop's links stop and go on its own thread, all in one visit: one
    // visit a link added up to a second at 10,000 endpoints.
    std::vector<std::vector<std::unique_ptr<Link>>> onLoop(loops_.size());
    {
        std::lock_guard lock(mu_);
        // Only links placed by LoopFor are here; those left in links_ are stopped on this thread
        // further down.
        for (const auto& [label, loop] : loopOfLink_) {
            auto it = links_.find(label);
            if (it == links_.end()) continue;
            onLoop[loop].push_back(std::move(it->second));
            links_.erase(it);
        }
    }
    loopOfLink_.clear();
    // The loops at once: closing thousands of connections takes a while each.
    std::latch stopped(static_cast<std::ptrdiff_t>(loops_.size()));
    for (size_t i = 0; i < loops_.size(); ++i) {
        // The per-loop vectors and the latch are captured by reference; they stay alive because
        // this thread waits on the latch before leaving.
        loops_[i]->Post([&links = onLoop[i], &stopped] {
            for (auto& link : links) link->Stop();
            links.clear();
            stopped.count_down();
        });
    }
    stopped.wait();
    for (const auto& [label, link] : links_) link->Stop();
    std::vector<std::unique_ptr<DeviceRuntime>> stopping;
    {
        std::lock_guard lock(mu_);
        for (auto& [name, runtime] : devices_) stopping.push_back(std::move(runtime));
        devices_.clear();
    }
    // running drops only after every link has stopped, so no cycle follows it.
    for (const auto& runtime : stopping) runtime->values->running = 0;
    // `sessions` is captured by reference by the broker thread, so it is joined before the
    // function returns.
    broker.join();
    archives.join();
    // Metrics entries go only after both helper threads finish.
    for (auto& runtime : stopping) metrics_.RemoveDevice(runtime->config.name);
    std::lock_guard lock(mu_);
    links_.clear();
}

void Gateway::OnRelaySet(const std::string& name, bool on) {
    std::string password;
    Link* worker = nullptr;
    MqttSession* session = nullptr;
    {
        std::lock_guard lock(mu_);
        auto it = devices_.find(name);
        if (it == devices_.end()) return;
        password = it->second->config.password;
        session = it->second->mqtt.get();
        if (auto link = links_.find(it->second->link); link != links_.end())
            worker = link->second.get();
    }
    if (session == nullptr || worker == nullptr) return;
    // A device without a password never reaches the bus: the command is refused at once.
    if (password.empty()) {
        session->PublishRelayResult("refused: no password configured");
        return;
    }
    {
        std::lock_guard lock(mu_);
        // One command per device at a time: a second one is refused while another is guarded or
        // queued.
        if (guardedRelays_.count(name) != 0 || waitingRelays_.count(name) != 0) {
            session->PublishRelayResult("busy: a command is still waiting");
            return;
        }
        // A client's guarded sequence on the device ends first.
        if (!guards_.Take(name, CommandGuards::kGatewayOwner, CommandGuards::Clock::now())) {
            // A queued command gets no reply now; RetryRelays sends it once the client's guard is
            // released.
            waitingRelays_[name] = on;
            return;
        }
        guardedRelays_.insert(name);
    }
    if (!worker->RequestRelay(name, on)) {
        {
            std::lock_guard lock(mu_);
            // A refused request undoes the guard bookkeeping so the device is not left marked
            // busy.
            guardedRelays_.erase(name);
        }
        guards_.Release(name, CommandGuards::kGatewayOwner);
        session->PublishRelayResult("busy: a command is still waiting");
    }
}

void Gateway::RetryRelays() {
    std::vector<std::pair<Link*, std::pair<std::string, bool>>> ready;
    {
        std::lock_guard lock(mu_);
        for (auto it = waitingRelays_.begin(); it != waitingRelays_.end();) {
            auto device = devices_.find(it->first);
            auto link = device != devices_.end() ? links_.find(device->second->link) : links_.end();
            // Commands whose device or link has gone are dropped silently.
            if (link == links_.end()) {
                it = waitingRelays_.erase(it);
                continue;
            }
            if (!guards_.Take(it->first, CommandGuards::kGatewayOwner,
                              CommandGuards::Clock::now())) {
                // A guard still held elsewhere leaves the command queued for the next release.
                ++it;
                continue;
            }
            guardedRelays_.insert(it->first);
            ready.push_back({link->second.get(), *it});
            it = waitingRelays_.erase(it);
        }
    }
    for (const auto& [link, relay] : ready) {
        // Requests go out after the lock is released; a refusal is reported through RelayDone,
        // which frees the guard and publishes the result.
        if (!link->RequestRelay(relay.first, relay.second))
            RelayDone(relay.first, relay.second, RelayResult::Failed);
    }
}

void Gateway::Identified(const std::string& device, const Identity& identity) {
    DeviceRuntime* runtime = Find(device);
    if (runtime == nullptr) return;
    metrics_.SetIdentity(device, identity);
    const std::string info = InfoJson(identity);
    if (runtime->mqtt) runtime->mqtt->SetInfo(info);
    // Discovery is rebuilt only when the firmware changes, and Discover itself waits until the
    // mode is known.
    if (runtime->firmware != identity.firmware) {
        runtime->firmware = identity.firmware;
        Discover(device, *runtime);
    }
    LogInfo("device " + device + ": identified " + info);
}

bool Gateway::SetOnline(const std::string& device, bool online) {
    DeviceRuntime* runtime = Find(device);
    if (runtime == nullptr) return false;
    {
        std::lock_guard lock(mu_);
        runtime->online = online;
    }
    metrics_.SetUp(device, online);
    if (runtime->mqtt) runtime->mqtt->SetStatus(online);
    return true;
}

void Gateway::Online(const std::string& device) {
    // Resetting turns on coming online starts the missed-turn count afresh from this answer.
    if (DeviceRuntime* runtime = Find(device)) runtime->turns.Reset();
    if (SetOnline(device, true)) LogInfo("device " + device + ": online");
}

void Gateway::Offline(const std::string& device) {
    // Turns are counted as missed from one answer to the next: a silent
    // device's pause, or its link's, is no link that is behind.
    if (DeviceRuntime* runtime = Find(device)) runtime->turns.Reset();
    if (SetOnline(device, false)) LogWarning("device " + device + ": offline (no answer)");
}

void Gateway::Cycle(const std::string& device, const CycleStats& stats,
                    const LiveSnapshot& values) {
    DeviceRuntime* runtime = Find(device);
    if (runtime == nullptr) return;
    uint32_t periodMs = 0;
    {
        std::lock_guard lock(mu_);
        periodMs = runtime->config.periodMs;
    }
    // The cycle's start is estimated back from its duration: stats.seconds 0.25 means it began 250
    // ms before now.
    const auto started = std::chrono::steady_clock::now() -
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(stats.seconds));
    const uint64_t missed = runtime->turns.Turn(started, std::chrono::milliseconds(periodMs));
    if (missed > 0) metrics_.CountMissedTurns(missed);
    metrics_.RecordCycle(device, stats, values);
    if (runtime->mqtt && (values.blocks & device::kStatusBlock) != 0)
        runtime->mqtt->SetRelay((values.status & device::kStatusRelayOn) != 0);
    if ((values.blocks & device::kModeBlock) != 0) {
        const std::pair<uint32_t, uint32_t> shape{
            values.mode, values.mode == device::kModeDigitalSensor ? values.digitalSensor : 0};
        if (runtime->shape != shape) {
            runtime->shape = shape;
            Discover(device, *runtime);
        }
    }
    // Live values are published only after a full cycle with at least one answer; they are marked
    // fresh when every live block was read.
    if (!stats.full || stats.answered == 0 || !runtime->mqtt) return;
    const bool fresh = stats.blocks == device::kAllLiveBlocks;
    if (!runtime->mqtt->PublishLive(LiveJson(values, stats.unixMs, fresh)))
        metrics_.CountMqttDropped(device);
}

void Gateway::Discover(const std::string& name, DeviceRuntime& runtime) {
    // Nothing is published until the mode is known; the firmware may still be empty then.
    if (!homeAssistant_.discovery || !runtime.mqtt || !runtime.shape) return;
    DiscoveryDevice device;
    device.haPrefix = homeAssistant_.prefix;
    device.topicPrefix = mqtt_.prefix;
    device.clientId = mqtt_.clientId;
    device.name = name;
    device.mode = runtime.shape->first;
    device.digitalSensor = runtime.shape->second;
    device.firmware = runtime.firmware;
    device.relayCommands = mqtt_.relayCommands;
    runtime.mqtt->SetDiscovery(DiscoveryConfigs(device));
}

void Gateway::RelayDone(const std::string& device, bool on, RelayResult result) {
    bool guarded = false;
    {
        std::lock_guard lock(mu_);
        guarded = guardedRelays_.erase(device) != 0;
    }
    // The guard is released only if this gateway held it for the device.
    if (guarded) guards_.Release(device, CommandGuards::kGatewayOwner);
    DeviceRuntime* runtime = Find(device);
    // A device removed meanwhile still frees its guard, but nothing is logged or published.
    if (runtime == nullptr) return;
    const std::string text = RelayText(result);
    LogInfo("device " + device + ": relay " + (on ? "on" : "off") + ": " + text);
    if (runtime->mqtt) runtime->mqtt->PublishRelayResult(text);
}

}  // namespace gateway
