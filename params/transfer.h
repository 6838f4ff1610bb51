#pragma once
// Moves parameter values between the device and the grid: one read request
// per item, one write request per register (sixteen for the password item,
// which also refreshes the command protocol's password registers), a
// Retry/Cancel prompt for every failed request and a progress bar, all inside
// the password-guarded access of the command protocol.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/command_protocol.h"
#include "device/modbus_client.h"
#include "exchange/guarded_session.h"
#include "operation/window_thread.h"
#include "params/catalogue.h"
#include "params/ui_ports.h"

namespace params {

// Buffer of one item's registers.
inline constexpr uint32_t kReadBufferBytes = 128;
inline constexpr uint32_t kParamTimeoutMs = 300;
inline constexpr uint32_t kParamRetries = 5;
inline constexpr int kShowEveryMs = 50;

// Registers as the library delivers them: two bytes each, high byte first.
// One register: 16 bits; two registers: 32 bits high first; other counts: 0.
int32_t DecodeSigned(const uint8_t* bytes, int32_t registerCount);
int32_t DecodeUnsigned(const uint8_t* bytes, int32_t registerCount);
// One character per register from its low byte; zero bytes stay as U+0000.
std::u16string DecodeText(const uint8_t* bytes, int32_t registerCount);

struct RegisterWrite {
    uint16_t reg;
    int32_t value;  // the library sends its low 16 bits
    bool operator==(const RegisterWrite&) const = default;
};

// The write requests of an item in the order they are sent; empty for an
// unknown kind or an item of another kind than its descriptor says.
std::vector<RegisterWrite> EncodeWrites(const ParamItem& item, const ParamRegister& reg);
// Decodes the registers for the item and returns the call of its LoadValue
// with the result, to make where the item lives; empty for an unknown kind.
std::function<void()> DecodedLoad(ParamItem& item, const ParamRegister& reg, const uint8_t* bytes);

// "%s %d:%d [err:%d]." of the language text, the item's first register, its
// register count and the number of the client's result (device::ErrorNumber).
std::u16string RequestFailedText(const language::LanguageTable& texts, language::Key key,
                                 const ParamRegister& reg, int32_t errorNumber);

// The device end of a transfer: the open link (null while not connected), the
// unit address, the password registers of the guarded access and the flag
// that cancels the command (none: it runs to its end).
struct DeviceAccess {
    device::ModbusClient* client = nullptr;
    uint32_t unit = 1;
    device::PasswordRegisters password{};
    const device::CancelFlag* cancel = nullptr;
};

// How a whole device command ended.
enum class TransferOutcome {
    NotStarted,  // write not confirmed, or no grid / no connection
    Denied,      // access probe refused
    NoAnswer,    // access probe unanswered, or the link failed
    Failed,      // the operator gave up after a failure
    Done,
    Unchecked,  // written and stored, but the check failed or found other values
    Cancelled,  // cancelled before it was done; nothing was asked or shown afterwards
};

// What the checking read after a write found.
enum class CheckResult {
    NotRun,
    Matched,     // the device holds what was written
    Differs,     // the device holds other values; those items are marked
    ReadFailed,  // the checking read did not complete
};

// The box of a guarded access that did not get in: "MSG_ACCESSDENIED" when the
// device refused the password, "MSG_CON_NOANSWER" when it did not answer.
// Nothing for the other outcomes.
void ShowAccessFailure(MessageBox& box, const language::LanguageTable& texts,
                       exchange::AccessResult result);

// The transfer state of the device parameters dialog. The commands may run
// on another thread than the grid's: they read the grid where they run, and
// hand their changes of the grid and the progress bar to `window` a batch at
// a time: before each box, before they read what the changes touch, at the
// end, and at the start of a group once kShowEveryMs have passed since the
// last batch (a slow device shows its progress, a fast one costs no extra
// calls). Meanwhile nothing else may change the grid. Without `window` all
// runs on the calling thread.
//
// A cancel (DeviceAccess::cancel) ends a command before its next try: no
// further request but the password clearing, no further box.
//
// Inside Guarded every box comes after the password registers are cleared; a
// pass that goes on after a box (Retry, Yes) enters the access again first.
class ParameterTransfer {
public:
    ParameterTransfer(ParameterGrid* grid, const DeviceAccess& device, MessageBox& box,
                      const language::LanguageTable& texts, ProgressBar& progress,
                      operation::WindowCalls* window = nullptr);

    // The factory reset replaces the grid.
    void SetGrid(ParameterGrid* grid) { grid_ = grid; }
    // The unit or the password may change between commands.
    void SetDevice(const DeviceAccess& device) { device_ = device; }
    void SetWriteOnlyChanged(bool on) { writeOnlyChanged_ = on; }
    bool WriteOnlyChanged() const { return writeOnlyChanged_; }

    // Reads every item; with accept each value also becomes the accepted one.
    bool ReadAllParameters(bool accept);
    // Writes every item, or only the changed ones. An item is accepted only
    // after its write succeeded, so a failed item stays changed for the next pass.
    bool WriteParameters();

    // Read command: guarded access, read pass with its messages, progress to 0.
    TransferOutcome ReadSequence(bool accept);
    // Write command: confirmation, guarded access, write pass, save-parameters
    // code, checking read, messages, progress to 0. After the write pass no
    // item is marked, so an item marked by the checking read holds another
    // value in the device than was written (or accepted).
    TransferOutcome WriteSequence();

    // The works inside the guarded access, for callers that run several in one
    // access (the command-line tool). Each repeats at the operator's request.
    bool ReadWork(bool accept);
    bool WriteWork();
    // What the checking read of the last successful WriteWork found.
    CheckResult LastCheck() const { return lastCheck_; }
    // Runs works inside one guarded access; the progress bar ends at 0.
    TransferOutcome Guarded(const std::function<bool()>& work);
    // The access of the running Guarded is left (none: nothing happens), and
    // entered again; false when the device did not let the command in again.
    void LeaveAccess();
    bool EnterAccess();

private:
    bool Usable() const { return grid_ != nullptr && device_.client != nullptr; }
    bool Cancelled() const { return device_.cancel != nullptr && device_.cancel->load(); }
    // The passes, their last changes of the grid still waiting for a Flush.
    bool ReadPass(bool accept);
    bool WritePass();
    template <typename ItemFn>
    bool ForEachWithProgress(ItemFn&& fn);
    // Retry/Cancel prompt for a failed request; true for Retry.
    bool AskRetry(language::Key key, const ParamRegister& reg, int32_t errorNumber);
    // A box after the grid changes made so far.
    BoxAnswer Show(language::Key textKey, language::Key titleKey, BoxIcon icon, BoxButtons buttons);
    // A change of the grid or the progress bar, made at the next Flush.
    void Later(std::function<void()> change) { pending_.push_back(std::move(change)); }
    void Flush();

    ParameterGrid* grid_;
    DeviceAccess device_;
    bool writeOnlyChanged_ = true;
    MessageBox& box_;
    const language::LanguageTable& texts_;
    ProgressBar& progress_;
    operation::DirectCalls direct_;
    operation::WindowCalls& window_;
    std::vector<std::function<void()>> pending_;
    std::chrono::steady_clock::time_point lastFlush_{};
    CheckResult lastCheck_ = CheckResult::NotRun;
    exchange::GuardedSession* session_ = nullptr;
    // An entry after a box did not get in: the work ends without further boxes.
    bool accessLost_ = false;
};

}  // namespace params
