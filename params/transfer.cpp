/*
 * Converts between register bytes and grid item values, and runs the read and write passes of the
 * parameters dialog. Guarded opens the password access and runs ReadWork or WriteWork inside it.
 * Those repeat ReadPass or WritePass, which walk the grid through ForEachWithProgress, send one
 * request per item or per register, and ask Retry/Cancel on failure. Grid and progress changes are
 * queued with Later and applied in batches by Flush through window_. Every box is preceded by a
 * Flush and by LeaveAccess, and the work resumes only after EnterAccess. session_ is set only
 * while Guarded's work runs.
 */
#include "params/transfer.h"

#include "device/command_codes.h"
#include "device/command_protocol.h"
#include "device/password_codec.h"
#include "language/language_table.h"
#include "params/number_text.h"

namespace params {

int32_t DecodeSigned(const uint8_t* b, int32_t registerCount) {
    // One register is a big-endian 16-bit value, sign-extended through int16_t, so bytes FF FE
    // give -2.
    if (registerCount == 1) return static_cast<int16_t>(static_cast<uint16_t>(b[0] << 8 | b[1]));
    if (registerCount == 2) {
        // Two registers are four big-endian bytes: 00 01 00 02 gives 65538. The conversion to
        // int32_t keeps the bit pattern, so FF FF FF FF gives -1.
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 |
                                    static_cast<uint32_t>(b[1]) << 16 |
                                    static_cast<uint32_t>(b[2]) << 8 | b[3]);
    }
    return 0;
}

int32_t DecodeUnsigned(const uint8_t* b, int32_t registerCount) {
    // Only the one-register case differs from DecodeSigned: FF FE gives 65534 instead of -2. Two
    // registers use the same 32-bit decoding.
    if (registerCount == 1) return static_cast<int32_t>(b[0] << 8 | b[1]);
    return DecodeSigned(b, registerCount);
}

std::u16string DecodeText(const uint8_t* b, int32_t registerCount) {
    std::u16string text;
    for (int32_t i = 0; i < registerCount; ++i)
        text.push_back(device::DecodePasswordByte(b[2 * i + 1]));
    return text;
}

namespace {

int32_t ReadNumber(const ParamRegister& reg, const uint8_t* bytes) {
    // Format 1 selects unsigned decoding; every other format decodes as signed.
    return reg.Format == 1 ? DecodeUnsigned(bytes, reg.RegisterCount)
                           : DecodeSigned(bytes, reg.RegisterCount);
}

}  // namespace

std::vector<RegisterWrite> EncodeWrites(const ParamItem& item, const ParamRegister& reg) {
    // The address plus offset is truncated to 16 bits.
    const auto at = [&](int32_t offset) { return static_cast<uint16_t>(reg.Address + offset); };
    switch (reg.Kind) {
        case static_cast<int32_t>(ValueKind::List):
            // The dynamic_cast checks that the item really has the kind the descriptor names. A
            // mismatch breaks out and yields no writes.
            if (auto* list = dynamic_cast<const ParamList*>(&item)) {
                return {{at(0), list->Value()}};
            }
            break;
        case static_cast<int32_t>(ValueKind::Int):
            if (auto* i = dynamic_cast<const ParamInt*>(&item)) return {{at(0), i->Value()}};
            break;
        case static_cast<int32_t>(ValueKind::Double):
            if (auto* d = dynamic_cast<const ParamDecimal*>(&item)) {
                // A format above 1 spreads the value over two registers, high half first: 70000
                // becomes 1 and then 4464. Otherwise only the low 16 bits are sent.
                if (reg.Format > 1) {
                    return {{at(0), d->Value() >> 16}, {at(1), d->Value() & 0xFFFF}};
                }
                return {{at(0), d->Value() & 0xFFFF}};
            }
            break;
        case static_cast<int32_t>(ValueKind::Ascii):
            if (auto* pw = dynamic_cast<const ParamPassword*>(&item)) {
                // Each character goes to the parameter register and, in the same
                // step, to the command protocol's password register, so access
                // holds while the password changes. A password without bytes for
                // all its characters is not written at all.
                const auto values = device::EncodePassword(pw->GetValueText());
                if (!values) break;
                std::vector<RegisterWrite> writes;
                // Writes alternate per character, item register i and then password register i, so
                // there are two requests per password register.
                for (int i = 0; i < device::kPasswordRegisters; ++i) {
                    const int32_t value = (*values)[static_cast<size_t>(i)];
                    writes.push_back({at(i), value});
                    writes.push_back({static_cast<uint16_t>(device::kRegPasswordFirst + i), value});
                }
                return writes;
            }
            break;
        default:
            break;
    }
    return {};
}

// The value is decoded now, on the calling thread, and only the LoadValue call is deferred. The
// closure keeps a raw item pointer, so the item must outlive it.
std::function<void()> DecodedLoad(ParamItem& item, const ParamRegister& reg, const uint8_t* bytes) {
    switch (reg.Kind) {
        case static_cast<int32_t>(ValueKind::List):
            if (auto* list = dynamic_cast<ParamList*>(&item)) {
                return [list, v = DecodeUnsigned(bytes, reg.RegisterCount)] { list->LoadValue(v); };
            }
            break;
        case static_cast<int32_t>(ValueKind::Ascii):
            if (auto* pw = dynamic_cast<ParamPassword*>(&item)) {
                return [pw, v = DecodeText(bytes, reg.RegisterCount)] { pw->LoadValue(v); };
            }
            break;
        case static_cast<int32_t>(ValueKind::Int):
            if (auto* i = dynamic_cast<ParamInt*>(&item)) {
                return [i, v = ReadNumber(reg, bytes)] { i->LoadValue(v); };
            }
            break;
        case static_cast<int32_t>(ValueKind::Double):
            if (auto* d = dynamic_cast<ParamDecimal*>(&item)) {
                return [d, v = ReadNumber(reg, bytes)] { d->LoadValue(v); };
            }
            break;
        default:
            break;
    }
    return {};
}

std::u16string RequestFailedText(const language::LanguageTable& texts, language::Key key,
                                 const ParamRegister& reg, int32_t errorNumber) {
    // For example, text "Error" with address 40, two registers and error 5 gives "Error 40:2
    // [err:5].".
    return std::u16string(texts.Text(key)) + u" " + Ascii16(std::to_string(reg.Address)) + u":" +
           Ascii16(std::to_string(reg.RegisterCount)) + u" [err:" +
           Ascii16(std::to_string(errorNumber)) + u"].";
}

// ---- passes

ParameterTransfer::ParameterTransfer(ParameterGrid* grid, const DeviceAccess& device,
                                     MessageBox& box, const language::LanguageTable& texts,
                                     ProgressBar& progress, operation::WindowCalls* window)
    : grid_(grid),
      device_(device),
      box_(box),
      texts_(texts),
      progress_(progress),
      window_(window != nullptr ? *window : direct_) {}

void ParameterTransfer::Flush() {
    // The clock restarts even when nothing is pending, so ForEachWithProgress measures
    // kShowEveryMs from the last Flush call.
    lastFlush_ = std::chrono::steady_clock::now();
    if (pending_.empty()) return;
    std::vector<std::function<void()>> changes;
    // The batch is swapped out first, so pending_ is already empty while the changes run.
    changes.swap(pending_);
    window_.Call([&] {
        for (const auto& change : changes) change();
    });
}

void ParameterTransfer::LeaveAccess() {
    if (session_ != nullptr) session_->Leave();
}

bool ParameterTransfer::EnterAccess() {
    // With no running session there is nothing to re-enter, so this counts as success. A refused
    // entry sets accessLost_, which stops ReadWork and WriteWork without their own error box.
    if (session_ == nullptr || session_->Enter()) return true;
    accessLost_ = true;
    return false;
}

BoxAnswer ParameterTransfer::Show(language::Key textKey, language::Key titleKey, BoxIcon icon,
                                  BoxButtons buttons) {
    // The Flush runs first so the grid shows every change made before the modal box. The access is
    // then left so the box waits with the password registers cleared.
    Flush();
    LeaveAccess();
    return ShowKeyed(box_, texts_, textKey, titleKey, icon, buttons);
}

bool ParameterTransfer::AskRetry(language::Key key, const ParamRegister& reg, int32_t errorNumber) {
    Flush();
    LeaveAccess();
    // Retry also needs a successful EnterAccess; a refused entry makes the answer count as Cancel.
    return box_.Show(RequestFailedText(texts_, key, reg, errorNumber),
                     texts_.Text(language::key::MSG_TITLE_ERROR), BoxIcon::Warning,
                     BoxButtons::RetryCancel) == BoxAnswer::Retry &&
           EnterAccess();
}

// The bar shows 100 / G, 200 / G, ... while group 1, 2, ... is handled.
template <typename ItemFn>
bool ParameterTransfer::ForEachWithProgress(ItemFn&& fn) {
    Later([this] { progress_.SetRange(0, 100); });
    const int groups = grid_->GetGroupCount();
    int p = 100;
    for (int g = 0; g < groups; ++g) {
        Later([this, pos = p / groups] { progress_.SetPos(pos); });
        // The check runs at a group boundary, after that group's progress has been queued.
        if (std::chrono::steady_clock::now() - lastFlush_ >=
            std::chrono::milliseconds(kShowEveryMs)) {
            Flush();
        }
        for (int i = 0; i < grid_->GetItemCount(g); ++i) {
            // The first item for which fn returns false ends the whole walk; later groups are
            // neither handled nor given progress.
            if (!fn(*grid_->GetItem(g, i))) return false;
        }
        p += 100;
    }
    return true;
}

bool ParameterTransfer::ReadAllParameters(bool accept) {
    // ReadPass leaves its last changes queued; this wrapper flushes them so the grid is current on
    // return.
    const bool done = ReadPass(accept);
    Flush();
    return done;
}

bool ParameterTransfer::WriteParameters() {
    const bool done = WritePass();
    Flush();
    return done;
}

bool ParameterTransfer::ReadPass(bool accept) {
    // Without a grid, a client or a granted entry, nothing is read.
    if (!Usable() || !EnterAccess()) return false;
    return ForEachWithProgress([&](ParamItem& item) {
        const ParamRegister* reg = item.GetData();
        // An item without a register descriptor aborts the pass.
        if (reg == nullptr) return false;
        // One item must fit in kReadBufferBytes, which is 64 registers.
        uint8_t buffer[kReadBufferBytes] = {};
        for (;;) {
            const device::Result result = device_.client->ReadRegisters(
                device_.unit, static_cast<uint32_t>(reg->Address),
                static_cast<uint32_t>(reg->RegisterCount), buffer, kReadBufferBytes,
                kParamTimeoutMs, kParamRetries, device_.cancel);
            if (result.Ok()) break;
            // The cancel check comes first, so no box follows a cancel. A failed read is repeated
            // only on Retry.
            if (Cancelled() || !AskRetry(language::key::MSG_READDATAFROMADDR_ERR, *reg,
                                         device::ErrorNumber(result)))
                return false;
        }
        std::function<void()> load = DecodedLoad(item, *reg, buffer);
        if (!load) return false;
        // Loading and, with accept, accepting run as one queued change, so one Flush never applies
        // the first without the second.
        Later([load = std::move(load), &item, accept] {
            load();
            if (accept) item.AcceptValue();
        });
        return true;
    });
}

bool ParameterTransfer::WritePass() {
    if (!Usable() || !EnterAccess()) return false;
    return ForEachWithProgress([&](ParamItem& item) {
        const ParamRegister* reg = item.GetData();
        if (reg == nullptr) return false;
        // With writeOnlyChanged_, which is on by default, unmodified items are skipped and still
        // count as success.
        if (writeOnlyChanged_ && !item.IsModified()) return true;
        const std::vector<RegisterWrite> writes = EncodeWrites(item, *reg);
        // An item that cannot be encoded aborts the pass instead of being skipped.
        if (writes.empty()) return false;
        for (;;) {
            // Every request goes out; the box shows their numbers ORed, a done
            // write counting 1, as it always has.
            bool done = true;
            int32_t combined = 0;
            for (const RegisterWrite& w : writes) {
                const device::Result result = device_.client->WriteRegister(
                    device_.unit, w.reg, w.value, kParamTimeoutMs, kParamRetries, device_.cancel);
                done = done && result.Ok();
                // For example, one successful write and one failing with error 4 give 1 | 4 = 5.
                combined |= result.Ok() ? 1 : device::ErrorNumber(result);
            }
            if (done) {
                // Accepted only once the device has it.
                Later([&item] { item.AcceptValue(); });
                // The device now takes the new password, and so must an entry after a box.
                if (const auto* pw = dynamic_cast<const ParamPassword*>(&item);
                    pw != nullptr && session_ != nullptr) {
                    if (const auto values = device::EncodePassword(pw->GetValueText()))
                        session_->ChangePassword(*values);
                }
                return true;
            }
            if (Cancelled() || !AskRetry(language::key::MSG_WRITEDATATOADDR_ERR, *reg, combined))
                return false;
        }
    });
}

bool ParameterTransfer::ReadWork(bool accept) {
    for (;;) {
        // Yes to the error box starts the whole pass again from the first item; it does not
        // resume.
        if (ReadPass(accept)) {
            Show(language::key::MSG_LOADFROMDEVICE_OK, language::key::MSG_TITLE_INFO,
                 BoxIcon::Information, BoxButtons::Ok);
            return true;
        }
        if (Cancelled() || accessLost_ ||
            Show(language::key::MSG_LOADFROMDEVICE_ERR, language::key::MSG_TITLE_ERROR,
                 BoxIcon::Error, BoxButtons::YesNoDefaultNo) != BoxAnswer::Yes) {
            return false;
        }
    }
}

bool ParameterTransfer::WriteWork() {
    for (;;) {
        // The save-parameters code is sent only after every item write succeeded. A failure of
        // either shows the same error box.
        if (WritePass() &&
            device::WriteCommand(*device_.client, device_.unit, device::kCmdSaveParameters,
                                 device::kSaveTimeoutMs, device::kSaveRetries, device_.cancel)
                .Ok()) {
            // This is set before the checking read, so a read that does not complete leaves
            // ReadFailed.
            lastCheck_ = CheckResult::ReadFailed;
            // With accept false the loaded values are not accepted, so IsModified can reveal
            // differences.
            if (ReadPass(false)) {
                Flush();  // the marks are what the checking read made them
                // marked is true when ForEachItem does not report every item as unmodified.
                const bool marked =
                    !ForEachItem(*grid_, [](ParamItem& item) { return !item.IsModified(); });
                lastCheck_ = marked ? CheckResult::Differs : CheckResult::Matched;
            }
            // A cancel during the check suppresses the box, but WriteWork still returns true
            // because the write and the save both succeeded.
            if (!Cancelled()) {
                Show(lastCheck_ == CheckResult::Matched ? language::key::MSG_SAVETODEVICE_OK
                                                        : language::key::MSG_SAVETODEVICE_CHK,
                     language::key::MSG_TITLE_INFO, BoxIcon::Information, BoxButtons::Ok);
            }
            return true;
        }
        if (Cancelled() || accessLost_ ||
            Show(language::key::MSG_SAVETODEVICE_ERR, language::key::MSG_TITLE_ERROR,
                 BoxIcon::Error, BoxButtons::YesNoDefaultNo) != BoxAnswer::Yes) {
            return false;
        }
    }
}

void ShowAccessFailure(MessageBox& box, const language::LanguageTable& texts,
                       exchange::AccessResult result) {
    if (result == exchange::AccessResult::Denied) {
        ShowKeyed(box, texts, language::key::MSG_ACCESSDENIED, language::key::MSG_TITLE_ERROR,
                  BoxIcon::Error, BoxButtons::Ok);
    } else if (result == exchange::AccessResult::NoAnswer) {
        ShowKeyed(box, texts, language::key::MSG_CON_NOANSWER, language::key::MSG_TITLE_ERROR,
                  BoxIcon::Error, BoxButtons::Ok);
    }
}

TransferOutcome ParameterTransfer::Guarded(const std::function<bool()>& work) {
    if (device_.client == nullptr) return TransferOutcome::NotStarted;
    // Restarting the clock gives the first group a full kShowEveryMs before an intermediate flush.
    // accessLost_ is reset for each command.
    lastFlush_ = std::chrono::steady_clock::now();
    accessLost_ = false;
    const exchange::AccessResult r = exchange::RunGuarded(
        *device_.client, static_cast<uint8_t>(device_.unit), device_.password,
        [&](exchange::GuardedSession& session) {
            // session_ lets Show, AskRetry and WritePass leave, re-enter or update this access. It
            // is cleared before the lambda returns.
            session_ = &session;
            const bool done = work();
            session_ = nullptr;
            return done;
        },
        device_.cancel);
    // The progress reset is queued after the work and applied by the following Flush, together
    // with whatever the passes left.
    Later([this] { progress_.SetPos(0); });
    Flush();
    ShowAccessFailure(box_, texts_, r);
    switch (r) {
        case exchange::AccessResult::Denied:
            return TransferOutcome::Denied;
        case exchange::AccessResult::NoAnswer:
            return TransferOutcome::NoAnswer;
        case exchange::AccessResult::Failed:
            return TransferOutcome::Failed;
        case exchange::AccessResult::Cancelled:
            return TransferOutcome::Cancelled;
        case exchange::AccessResult::Done:
            break;
    }
    return TransferOutcome::Done;
}

TransferOutcome ParameterTransfer::ReadSequence(bool accept) {
    return Guarded([&] { return ReadWork(accept); });
}

TransferOutcome ParameterTransfer::WriteSequence() {
    // Confirmation comes before any access, with No as the default; declining touches nothing on
    // the device.
    if (ShowKeyed(box_, texts_, language::key::MSG_SAVETODEVICE, language::key::MSG_TITLE_WARNING,
                  BoxIcon::Warning, BoxButtons::YesNoDefaultNo) != BoxAnswer::Yes) {
        return TransferOutcome::NotStarted;
    }
    // Resetting to NotRun keeps an earlier WriteWork's Matched from counting for this one.
    lastCheck_ = CheckResult::NotRun;
    const TransferOutcome r = Guarded([&] { return WriteWork(); });
    // For example, a Done access whose check found Differs or ReadFailed returns Unchecked. Every
    // other outcome passes through unchanged.
    return r == TransferOutcome::Done && lastCheck_ != CheckResult::Matched
               ? TransferOutcome::Unchecked
               : r;
}

}  // namespace params
