/*
 * Builds the Prometheus text page from the gateway's shared counters. Every setter and counter
 * method takes the mutex and changes one device's entry, or the server and gateway-wide totals.
 * Render reads all of them under that same lock. Samples go through a local collector keyed by
 * metric name, so each family's HELP and TYPE header comes once, with the samples of all devices
 * under it, even though the page is built device by device. Calls for a name that AddDevice has
 * not registered, or that RemoveDevice has dropped, are ignored.
 */
#include "gateway/metrics.h"

#include <cmath>
#include <cstdio>

namespace gateway {

namespace {

// Formats a sample value. Whole numbers below 2^53 in magnitude print with no fraction (3.0 gives
// "3"); others print with 7 significant digits (0.1 gives "0.1", 1e20 gives "1e+20").
std::string Number(double value) {
    char buf[48];
    if (std::fabs(value) < 9007199254740992.0 && value == std::floor(value)) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
    } else {
        // Live values come from single-precision divisions: 7 digits are all there is.
        std::snprintf(buf, sizeof buf, "%.7g", value);
    }
    return buf;
}

// Samples of one metric family, kept in the order they were first met.
class Families {
public:
    // Appends `sample` to its family. The first sample of a name also writes the HELP and TYPE
    // lines and fixes the family's position on the page; `type` and `help` of later calls for that
    // name are ignored.
    void Add(const std::string& name, const char* type, const std::string& help,
             const std::string& sample) {
        auto it = index_.find(name);
        if (it == index_.end()) {
            it = index_.emplace(name, families_.size()).first;
            families_.push_back(
                {"# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n"});
        }
        // Index 0 is the first family met: later devices' samples of kr370_up land next to the
        // first device's, not after its other metrics.
        families_[it->second] += sample;
    }
    std::string Text() const {
        std::string out;
        for (const auto& f : families_) out += f;
        return out;
    }

private:
    std::map<std::string, size_t> index_;
    std::vector<std::string> families_;
};

}  // namespace

// Backslash, double quote and newline are escaped so the value stays inside its quotes: a"b
// becomes a\"b; other bytes are copied as they are.
std::string EscapeLabel(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Re-adding a known name starts it again from zero: counters, identity, values and MQTT state are
// all reset.
void Metrics::AddDevice(const std::string& name, uint8_t unit) {
    std::lock_guard lock(mu_);
    devices_[name] = DeviceMetrics{};
    devices_[name].unit = unit;
}

void Metrics::RemoveDevice(const std::string& name) {
    std::lock_guard lock(mu_);
    devices_.erase(name);
}

void Metrics::SetIdentity(const std::string& name, const Identity& identity) {
    std::lock_guard lock(mu_);
    if (auto it = devices_.find(name); it != devices_.end()) it->second.identity = identity;
}

void Metrics::SetUp(const std::string& name, bool up) {
    std::lock_guard lock(mu_);
    auto it = devices_.find(name);
    if (it == devices_.end()) return;
    it->second.up = up;
    // An offline device drops its live values, so its gauges vanish from the page rather than
    // showing stale readings.
    if (!up) it->second.values.reset();
}

void Metrics::RecordCycle(const std::string& name, const CycleStats& stats,
                          const LiveSnapshot& values) {
    std::lock_guard lock(mu_);
    auto it = devices_.find(name);
    if (it == devices_.end()) return;
    DeviceMetrics& d = it->second;
    d.requests += static_cast<uint64_t>(stats.requests);
    // Adds every failure kind, index 0 included, even though Render leaves index 0 off the page.
    for (size_t i = 0; i < d.failures.size(); ++i)
        d.failures[i] += static_cast<uint64_t>(stats.failures[i]);
    if (stats.answered > 0) d.lastSuccess = static_cast<double>(stats.unixMs) / 1000.0;
    if (stats.full) {
        ++d.cycles;
        d.cycleSeconds += stats.seconds;
        ++cycles_;
        cycleSeconds_ += stats.seconds;
        // Buckets are cumulative: a 0.03 s cycle counts in every bucket from 0.05 to 10.0, eight
        // in all. A cycle above 10 s shows only in +Inf, which Render takes from cycles_.
        for (size_t i = 0; i < kCycleBuckets.size(); ++i) {
            if (stats.seconds <= kCycleBuckets[i]) ++buckets_[i];
        }
    }
    // Values are kept only while the device is up and answered at least once in this cycle;
    // otherwise the previous snapshot, or none, stays.
    if (d.up && stats.answered > 0) d.values = values;
}

void Metrics::SetMqttConnected(const std::string& name, bool connected) {
    std::lock_guard lock(mu_);
    if (auto it = devices_.find(name); it != devices_.end()) it->second.mqttConnected = connected;
}

void Metrics::CountMqttDropped(const std::string& name) {
    std::lock_guard lock(mu_);
    if (auto it = devices_.find(name); it != devices_.end()) {
        ++it->second.mqttDropped;
        // A drop before any session was known marks the device disconnected, which also makes its
        // MQTT metrics appear.
        if (!it->second.mqttConnected) it->second.mqttConnected = false;
    }
}

void Metrics::EnableServer() {
    std::lock_guard lock(mu_);
    server_ = true;
    // The gateway's own codes show from the start, at 0.
    for (uint8_t code : {0x01, 0x03, 0x0A, 0x0B}) serverExceptions_.emplace(code, 0);
}

void Metrics::CountServerRequest() {
    std::lock_guard lock(mu_);
    ++serverRequests_;
}

void Metrics::CountServerException(uint8_t code) {
    std::lock_guard lock(mu_);
    ++serverExceptions_[code];
}

void Metrics::CountServerRejected() {
    std::lock_guard lock(mu_);
    ++serverRejected_;
}

std::string Metrics::Render() const {
    std::lock_guard lock(mu_);
    Families out;
    for (const auto& [name, d] : devices_) {
        // Every per-device sample carries these two labels; `extra` is appended inside the same
        // braces and must begin with a comma.
        const std::string labels =
            "device=\"" + EscapeLabel(name) + "\",unit=\"" + std::to_string(d.unit) + "\"";
        auto sample = [&](const std::string& metric, double value,
                          const std::string& extra = std::string()) {
            return metric + "{" + labels + extra + "} " + Number(value) + "\n";
        };
        out.Add("kr370_up", "gauge", "Whether the device answers (1) or is offline (0).",
                sample("kr370_up", d.up ? 1 : 0));
        if (d.identity) {
            char firmware[16];
            // The high byte is the major number and the low byte the minor: 0x0203 gives "2.3".
            std::snprintf(firmware, sizeof firmware, "%u.%u", d.identity->firmware >> 8,
                          d.identity->firmware & 0xFFu);
            out.Add("kr370_device_info", "gauge", "Type and firmware of the identified device.",
                    sample("kr370_device_info", 1,
                           ",type=\"" + std::to_string(d.identity->type) + "\",firmware=\"" +
                               firmware + "\""));
        }
        out.Add("kr370_requests_total", "counter", "Register read requests sent to the device.",
                sample("kr370_requests_total", static_cast<double>(d.requests)));
        // Starts at 1: the kind at index 0 gets no reason label.
        for (size_t i = 1; i < d.failures.size(); ++i) {
            out.Add(
                "kr370_request_failures_total", "counter",
                "Read requests without a usable answer, by reason.",
                sample("kr370_request_failures_total", static_cast<double>(d.failures[i]),
                       std::string(",reason=\"") + FailureName(static_cast<Failure>(i)) + "\""));
        }
        if (d.lastSuccess) {
            char seconds[32];
            // Printed with three decimals rather than through Number, so the milliseconds of the
            // timestamp survive.
            std::snprintf(seconds, sizeof seconds, "%.3f", *d.lastSuccess);
            out.Add("kr370_last_success_timestamp_seconds", "gauge",
                    "Unix time of the last answered request.",
                    "kr370_last_success_timestamp_seconds{" + labels + "} " + seconds + "\n");
        }
        char sum[32];
        std::snprintf(sum, sizeof sum, "%.6f", d.cycleSeconds);
        out.Add(
            "kr370_poll_cycle_duration_seconds", "summary",
            "Duration of a full poll cycle of the device.",
            "kr370_poll_cycle_duration_seconds_sum{" + labels + "} " + sum + "\n" +
                sample("kr370_poll_cycle_duration_seconds_count", static_cast<double>(d.cycles)));
        // Tests whether a session has been seen, not whether it is connected; the dereference
        // below gives the connection state itself.
        if (d.mqttConnected) {
            out.Add("kr370_mqtt_connected", "gauge",
                    "Whether the device's MQTT session is connected to the broker.",
                    sample("kr370_mqtt_connected", *d.mqttConnected ? 1 : 0));
            out.Add(
                "kr370_mqtt_dropped_messages_total", "counter",
                "Live messages dropped while the broker was away.",
                sample("kr370_mqtt_dropped_messages_total", static_cast<double>(d.mqttDropped)));
        }
        if (d.values) {
            for (const Reading& r : Readings(*d.values)) {
                // Skips readings that have no value, so only values actually read become gauges.
                if (!r.value) continue;  // a sensor fault has no value
                out.Add(r.metric, "gauge", r.help, sample(r.metric, r.metricValue));
            }
        }
    }
    if (server_) {
        out.Add("kr370_modbus_server_requests_total", "counter",
                "Requests of Modbus TCP clients to the gateway's server.",
                "kr370_modbus_server_requests_total " +
                    Number(static_cast<double>(serverRequests_)) + "\n");
        // Codes come in ascending order from the map, each as a two-digit hex label such as 0x0A.
        for (const auto& [code, count] : serverExceptions_) {
            char label[8];
            std::snprintf(label, sizeof label, "0x%02X", code);
            out.Add("kr370_modbus_server_exceptions_total", "counter",
                    "Exception answers to the server's clients, the gateway's and the "
                    "devices', by code.",
                    std::string("kr370_modbus_server_exceptions_total{code=\"") + label + "\"} " +
                        Number(static_cast<double>(count)) + "\n");
        }
        out.Add("kr370_modbus_server_rejected_clients_total", "counter",
                "Client connections the server closed at once: not allowed, or too many.",
                "kr370_modbus_server_rejected_clients_total " +
                    Number(static_cast<double>(serverRejected_)) + "\n");
    }
    // Built as a single sample string, because the bucket, sum and count lines must stay together
    // under one header.
    const std::string name = "kr370_gateway_poll_cycle_duration_seconds";
    std::string histogram;
    for (size_t i = 0; i < kCycleBuckets.size(); ++i) {
        char le[32];
        std::snprintf(le, sizeof le, "%g", kCycleBuckets[i]);
        histogram +=
            name + "_bucket{le=\"" + le + "\"} " + Number(static_cast<double>(buckets_[i])) + "\n";
    }
    histogram += name + "_bucket{le=\"+Inf\"} " + Number(static_cast<double>(cycles_)) + "\n";
    char sum[32];
    std::snprintf(sum, sizeof sum, "%.6f", cycleSeconds_);
    histogram += name + "_sum " + sum + "\n";
    histogram += name + "_count " + Number(static_cast<double>(cycles_)) + "\n";
    out.Add(name, "histogram", "Duration of a full poll cycle, all devices of the gateway.",
            histogram);
    return out.Text();
}

}  // namespace gateway
