/*
 * Runs the gateway from argument parsing to shutdown. The command line is parsed, a configuration
 * file, when one is named, replaces the command-line settings, and the check mode stops once that
 * file has loaded. Signals are then blocked so that this thread can take them with sigwait, the
 * descriptor limit is raised, and the Gateway, the optional metrics server and the Modbus server
 * start. SIGHUP asks the Reloader to reread the file on its own thread; SIGINT or SIGTERM stops
 * the reloader, then the gateway, then the metrics server.
 */
#include "gateway/program.h"

#include <signal.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/low_descriptors.h"
#include "gateway/command_line.h"
#include "gateway/fd_limit.h"
#include "gateway/gateway.h"
#include "gateway/log.h"
#include "gateway/metrics_server.h"
#include "gateway/reloader.h"
#include "language/language_table.h"
#include "settings/program_settings.h"

namespace gateway {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A reload reads the configuration and the files it names within this.
constexpr std::chrono::seconds kReloadTimeLimit{5};

void PrintErrors(const std::string& file, const std::vector<ConfigError>& errors) {
    // Each error goes to stderr on a line of its own, formatted with the file's name.
    for (const ConfigError& e : errors) std::fprintf(stderr, "%s\n", FormatError(file, e).c_str());
}

// Column names of the archive files come from a language file, as the panel's do.
void LoadArchiveLanguage(const ArchiveConfig& archive, language::LanguageTable& texts) {
    // Without an archive root there are no archive files, so no language file is read.
    if (archive.root.empty()) return;
    const std::string path =
        archive.language.empty()
            ? settings::ProgramPaths::OfExecutable().Folder() + "Language/russian.lng"
            : archive.language;
    // When Load fails, lookups give back the key itself, so archive columns fall back to key names
    // instead of failing.
    if (texts.Load(path)) {
        LogInfo("archive: column names from " + path);
    } else {
        LogWarning("archive: cannot read the language file " + path +
                   "; column names are the language keys");
    }
}

}  // namespace

int GatewayMain(int argc, char** argv, LinkFactory& factory) {
    // Device and broker passwords live in this process's memory from the
    // command line or configuration on: no core dump may carry them, and no
    // other process of the same user may read them through ptrace or /proc.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        LogWarning(std::string("cannot keep core dumps off: ") + std::strerror(errno));
    // argv[0], the program's own name, is left out.
    std::vector<std::string> args(argv + 1, argv + argc);
    Invocation invocation;
    std::string error;
    if (!ParseCommandLine(args, invocation, error)) {
        std::fprintf(stderr, "kr370-gateway: %s\n%s", error.c_str(), Usage());
        return kExitUsage;
    }
    if (invocation.mode == Invocation::Mode::Help) {
        std::fputs(Usage(), stdout);
        return kExitOk;
    }
    // A named file replaces the command-line settings whole rather than being merged with them.
    GatewayConfig config = invocation.config;
    if (!invocation.configPath.empty()) {
        ConfigResult result = LoadConfigFile(invocation.configPath, {.forStart = true});
        if (!result.config) {
            PrintErrors(invocation.configPath, result.errors);
            return kExitFailure;
        }
        config = std::move(*result.config);
        if (invocation.mode == Invocation::Mode::Check) {
            size_t devices = 0;
            // Example: two links with 3 and 5 devices print "2 links, 8 devices".
            for (const LinkConfig& link : config.links) devices += link.devices.size();
            std::printf("%s: ok, %zu links, %zu devices\n", invocation.configPath.c_str(),
                        config.links.size(), devices);
            return kExitOk;
        }
    }

    // Signals are taken by sigwait below; every thread started from here on
    // inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // This must run before the Gateway, the metrics server and the Reloader start their threads; a
    // thread started earlier would keep these signals unblocked and could receive them instead of
    // sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Fails before any link, file or listener is opened, so a start that cannot get enough
    // descriptors leaves nothing to undo.
    if (!RaiseDescriptorLimit(config, error)) {
        LogError("cannot start: " + error);
        return kExitFailure;
    }
    LogInfo("open files: " + std::to_string(DescriptorsNeeded(config)) + " needed, limit " +
            std::to_string(DescriptorLimit()));
    // Before the links and day files open: serial ports that open past 1023 move there.
    const size_t slots = LowSlotsToKeep(config);
    // ReserveLowDescriptors returns how many slots it kept; keeping fewer than asked is only
    // warned about.
    if (device::ReserveLowDescriptors(static_cast<int>(slots)) < static_cast<int>(slots))
        LogWarning("fewer than " + std::to_string(slots) +
                   " descriptors below 1024 kept for serial ports");

    // Declared before gateway, so it is destroyed after it.
    language::LanguageTable texts;
    LoadArchiveLanguage(config.archive, texts);
    Gateway gateway(factory, texts);
    // Declared after gateway, so it is destroyed first on every return; its callbacks capture
    // gateway by reference.
    std::unique_ptr<MetricsServer> metrics;
    if (config.metrics.enabled) {
        metrics = MetricsServer::Start(
            config.metrics.address, config.metrics.port,
            [&gateway] { return gateway.GetMetrics().Render(); },
            [&gateway] { return gateway.Health(); }, error);
        if (!metrics) {
            LogError("metrics: " + error);
            return kExitFailure;
        }
        LogInfo("metrics: listening on " + config.metrics.address + ":" +
                std::to_string(metrics->Port()));
    }
    if (config.mqtt.enabled) {
        LogInfo("mqtt: broker " + config.mqtt.host + ":" + std::to_string(config.mqtt.port) +
                ", topics " + config.mqtt.prefix + "/<device>/...");
        // This only warns; relay commands stay enabled.
        if (RelayCommandsUnguarded(config.mqtt))
            LogWarning(
                "mqtt: relay_commands = true on a session with neither a username nor "
                "TLS: anyone who may publish on the broker switches the relays; let only "
                "the operators' accounts publish " +
                config.mqtt.prefix + "/+/relay/set (an ACL of the broker)");
    }
    gateway.Apply(config);
    if (!gateway.StartServer(config.modbusServer, error)) {
        LogError("modbus server: " + error);
        // The configuration was already applied, so the gateway is stopped before the failure
        // return.
        gateway.Stop();
        return kExitFailure;
    }
    if (config.modbusServer.enabled) {
        const ModbusServerConfig& server = config.modbusServer;
        std::string clients = "loopback clients only";
        // An empty allow list means only loopback clients may connect, as the log line says.
        if (!server.allow.empty()) {
            clients = "clients";
            for (const std::string& address : server.allow) clients += " " + address;
        }
        LogInfo("modbus server: listening on " + server.address + ":" +
                std::to_string(gateway.ServerPort()) + ", " + clients +
                (server.readOnly ? ", read only" : ""));
    }
    LogInfo("started");

    // Empty when the settings came from the command line; SIGHUP then only warns.
    const std::string path = invocation.configPath;
    Reloader reloader(
        [path](Deadline deadline) { return LoadConfigFile(path, {.deadline = deadline}); },
        [&](const ConfigResult& result) {
            if (!result.config) {
                for (const ConfigError& e : result.errors)
                    LogError("reload: " + FormatError(path, e));
                LogError("reload: configuration not applied; the running one stays");
                return;
            }
            // config is the startup configuration and reloads never update it, so this compares
            // against what the metrics server was started with.
            if (!(result.config->metrics == config.metrics))
                LogWarning("reload: changes of [metrics] take effect after a restart");
            // Only warns: the descriptor limit is raised once at start, never again on a reload.
            if (DescriptorsNeeded(*result.config) > DescriptorLimit())
                LogWarning("reload: " + std::to_string(DescriptorsNeeded(*result.config)) +
                           " open files needed, above the limit of " +
                           std::to_string(DescriptorLimit()) +
                           "; devices past it cannot open their links or files");
            LogInfo("reload: applying " + path);
            gateway.Apply(*result.config);
        },
        kReloadTimeLimit);
    for (;;) {
        int sig = 0;
        // A failed wait is retried instead of being taken as a stop.
        if (sigwait(&signals, &sig) != 0) continue;
        // Any signal other than SIGHUP, meaning SIGINT or SIGTERM, ends the loop.
        if (sig != SIGHUP) break;
        if (path.empty()) {
            LogWarning("reload: no configuration file to reload");
        } else if (!reloader.Request()) {
            LogWarning("reload: the previous reload is still under way; this one follows it");
        }
    }
    // The reloader stops first so that no apply runs against a gateway that is stopping.
    reloader.Stop();
    LogInfo("stopping");
    gateway.Stop();
    // Reset explicitly after the gateway stops but before gateway is destroyed, since its
    // callbacks reference the gateway.
    metrics.reset();
    LogInfo("stopped");
    return kExitOk;
}

}  // namespace gateway
