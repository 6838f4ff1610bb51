/*
 * Implements the parameter items: register counts per format, the editors' character sets, and the
 * list, password, integer and decimal value logic. Editing runs OnEdit, which puts EditorText into
 * the editor, then OnUpdateValue, which trims the text for every item but the password and hands
 * it to the subclass TakeEdit. When TakeEdit reports a change, NotifyChanged sets the modified
 * flag from IsValueChanged and tells the host. LoadValue, used for values from outside the editor,
 * notifies only when the new value differs from the accepted one, and always repaints through
 * ShowNewValue.
 */
#include "params/param_items.h"

#include <algorithm>
#include <limits>

#include "device/password_codec.h"
#include "language/language_table.h"
#include "params/number_text.h"

namespace params {

// The filter only limits characters: '-' passes anywhere, so a text like "1-2" still reaches
// ScanDecimal, which decides what it reads.
const std::u16string_view kIntChars = u"0123456789-";
// Both '.' and ',' pass the filter; ScanDouble decides what the text means.
const std::u16string_view kDoubleChars = u"0123456789.,-";
// Exactly the characters the device password can hold.
const std::u16string_view kPasswordChars = device::kPasswordCharacters;

// An unknown format gives 0, so its descriptor occupies no register.
int32_t RegisterCountForFormat(int32_t format) {
    switch (format) {
        case 0:
        case 1:
            return 1;
        case 2:
        case 3:
            return 2;
        case 4:
            return 8;
        default:
            return 0;
    }
}

// RegisterCount is derived once, from the format: format 4 gives 8.
ParamRegister::ParamRegister(ValueKind kind, int32_t format, int32_t address)
    : Address(address),
      Format(format),
      RegisterCount(RegisterCountForFormat(format)),
      Kind(static_cast<int32_t>(kind)) {}

// An empty text fits any set, because all_of over no characters is true.
bool TextFitsCharSet(std::u16string_view text, std::u16string_view allowed) {
    return std::all_of(text.begin(), text.end(),
                       [&](char16_t c) { return allowed.find(c) != std::u16string_view::npos; });
}

// A text without U+0000 is compared whole, since substr with npos keeps all of it. For example
// u"ab\0\0" equals u"ab".
bool EqualUpToNul(std::u16string_view a, std::u16string_view b) {
    return a.substr(0, a.find(u'\0')) == b.substr(0, b.find(u'\0'));
}

namespace {

// "[ FROM a TO b ] : [ DEFAULT c ]"; the language texts go in as they are.
std::u16string RangeText(const language::LanguageTable& texts, const std::u16string& from,
                         const std::u16string& to, const std::u16string& def) {
    // The first language text is wrapped in a std::u16string so that the whole chain of + joins
    // strings.
    return u"[ " + std::u16string(texts.Text(language::key::TEXT_FROM)) + u" " + from + u" " +
           texts.Text(language::key::TEXT_TO) + u" " + to + u" ] : [ " +
           texts.Text(language::key::TEXT_DEFAULT) + u" " + def + u" ]";
}

std::u16string Decimal16(int64_t v) {
    return Ascii16(std::to_string(v));
}

// Only ASCII a–z are mapped, so any other letter has to match exactly.
char16_t UpperLatin(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c;
}

bool EqualIgnoringLatinCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperLatin(a[i]) != UpperLatin(b[i])) return false;
    }
    return true;
}

// The value is compared as int64, so a parsed number beyond the int32 range clamps instead of
// wrapping: 5000000000 with hi 100 gives 100. hi is tested first, so if lo is above hi, a large
// value gets hi.
int32_t ClampTo(int64_t v, int32_t lo, int32_t hi) {
    if (v > hi) return hi;
    if (v < lo) return lo;
    return static_cast<int32_t>(v);
}

}  // namespace

// ---- common item behaviour

ParamItem::ParamItem(std::u16string name, std::u16string description, ParamRegister* reg)
    : name_(std::move(name)), description_(std::move(description)), data_(reg) {}

// A static empty vector, so the returned reference stays valid for items without options.
const std::vector<std::u16string>& ParamItem::GetOptions() const {
    static const std::vector<std::u16string> none;
    return none;
}

// Neither notifies nor repaints; callers such as AcceptValue repaint afterwards.
void ParamItem::ResetOriginalValue() {
    modified_ = false;
    CopyAcceptedToValue();
}

// The value is copied to accepted first, so the reset copies the same value back. In the other
// order the edit would be discarded.
void ParamItem::AcceptValue() {
    CopyValueToAccepted();
    ResetOriginalValue();
    ShowNewValue();
}

// NotifyChanged compares with the accepted value, so a default equal to it leaves the row
// unmarked.
void ParamItem::LoadDefault() {
    CopyDefaultToValue();
    NotifyChanged();
    ShowNewValue();
}

// A null editor is recorded as none, so IsEditing stays false, yet true is returned.
bool ParamItem::OnEdit(InPlaceEditor* editor) {
    editor_ = editor;
    if (editor_ != nullptr) editor_->SetText(EditorText());
    return true;
}

bool ParamItem::OnUpdateValue() {
    if (editor_ == nullptr) return false;
    const std::u16string text = editor_->GetText();
    // An empty editor text keeps the value and sends no notice. The grid is told only when
    // TakeEdit reports a change.
    if (!text.empty() && TakeEdit(TrimsEdit() ? TrimSpace(text) : text)) NotifyChanged();
    return true;
}

void ParamItem::NotifyChanged() {
    modified_ = IsValueChanged();
    // Without a host the flag is still updated.
    if (host_ != nullptr) host_->OnPropertyChanged(*this);
}

void ParamItem::ShowNewValue() {
    if (host_ != nullptr) host_->RepaintItem(*this);
    // The open editor gets the new text, so it never shows a value that was replaced by a load or
    // a default.
    if (editor_ != nullptr) editor_->SetText(EditorText());
}

// ---- list

ParamList::ParamList(std::u16string name, int32_t defaultIndex, std::u16string_view options,
                     std::u16string description, ParamRegister* reg)
    : ParamItem(std::move(name), std::move(description), reg),
      value_(defaultIndex),
      accepted_(defaultIndex),
      default_(defaultIndex) {
    // Splits on '|', cuts each piece to kMaxOptionLength and drops duplicates after cutting.
    // "A|B|A|C" gives A, B, C, with C at index 2. Empty pieces are kept, so an empty text gives
    // one empty option and options_ is never empty.
    size_t start = 0;
    for (;;) {
        const size_t bar = options.find(u'|', start);
        const size_t end = bar == std::u16string_view::npos ? options.size() : bar;
        std::u16string piece(options.substr(start, std::min(end - start, kMaxOptionLength)));
        if (std::find(options_.begin(), options_.end(), piece) == options_.end()) {
            options_.push_back(std::move(piece));
        }
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
}

// An index outside the options gives an empty text; LoadValue does not check indexes.
std::u16string ParamList::OptionAt(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= options_.size()) return {};
    return options_[static_cast<size_t>(index)];
}

std::u16string ParamList::FormatProperty() const {
    return OptionAt(value_);
}

std::u16string ParamList::RangeLine(const language::LanguageTable& texts) const {
    // A default that names no option shows as an empty text.
    return RangeText(texts, options_.front(), options_.back(), OptionAt(default_));
}

// Only the low 16 bits are kept: -1 becomes 65535, which names no option and shows as an empty
// text.
void ParamList::LoadValue(int32_t value) {
    value_ = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    if (value_ != accepted_) NotifyChanged();
    ShowNewValue();
}

bool ParamList::TakeEdit(const std::u16string& trimmed) {
    const int32_t old = value_;
    for (size_t i = 0; i < options_.size(); ++i) {
        // The first option that matches, ignoring Latin case, wins. With no match the value stays
        // and false is returned.
        if (EqualIgnoringLatinCase(trimmed, options_[i])) {
            value_ = static_cast<int32_t>(i);
            break;
        }
    }
    return value_ != old;
}

// ---- password

ParamPassword::ParamPassword(std::u16string name, std::u16string_view defaultText,
                             int32_t maxLength, std::u16string description, ParamRegister* reg)
    : ParamItem(std::move(name), std::move(description), reg), maxLength_(maxLength) {
    // The default is cut like any other value, so it is never longer than maxLength.
    value_ = Cut(defaultText);
    accepted_ = value_;
    default_ = value_;
}

std::u16string ParamPassword::Cut(std::u16string_view text) const {
    // A negative maxLength counts as 0, so every text is cut to empty.
    const size_t limit = static_cast<size_t>(std::max(maxLength_, 0));
    return std::u16string(text.substr(0, std::min(text.size(), limit)));
}

std::u16string ParamPassword::FormatProperty() const {
    // Appended in place: GCC 12 at -O3 warns falsely (-Wrestrict) on a text
    // literal plus a temporary string.
    std::u16string text = u"\"";
    // One star per character up to the device's padding, so a password read
    // from the device shows as many as the same password typed or reset.
    text.append(std::min(value_.find(u'\0'), value_.size()), kMaskChar);
    text += u'"';
    return text;
}

void ParamPassword::LoadValue(std::u16string_view text) {
    value_ = Cut(text);
    // Compared up to U+0000, so a padded device password equal to the accepted one stays unmarked.
    if (!EqualUpToNul(value_, accepted_)) NotifyChanged();
    ShowNewValue();
}

std::u16string ParamPassword::RefusalText(const language::LanguageTable& texts) const {
    return texts.Text(language::key::MSG_PASSWORD_CHAR);
}

bool ParamPassword::TakeEdit(const std::u16string& trimmed) {
    std::u16string old = value_;
    value_ = Cut(trimmed);
    // Typing the same password again, for example "ab" over "ab", reports no change.
    return !EqualUpToNul(value_, old);
}

// ---- integer

ParamNumber::ParamNumber(std::u16string name, std::u16string description, ParamRegister* reg,
                         int32_t defaultValue, int32_t minValue, int32_t maxValue)
    : ParamItem(std::move(name), std::move(description), reg),
      value_(defaultValue),
      min_(minValue),
      max_(maxValue),
      accepted_(defaultValue),
      default_(defaultValue) {}

// Takes int64 so that parsed numbers beyond the int32 range clamp rather than wrap.
int32_t ParamNumber::Clamp(int64_t v) const {
    return ClampTo(v, min_, max_);
}

std::u16string ParamNumber::RangeLine(const language::LanguageTable& texts) const {
    return RangeText(texts, Format(min_), Format(max_), Format(default_));
}

void ParamNumber::LoadValue(int32_t value) {
    // Values from the device or a file are clamped too: with limits 0 and 100, 250 becomes 100.
    value_ = Clamp(value);
    if (value_ != accepted_) NotifyChanged();
    ShowNewValue();
}

// ---- integer

ParamInt::ParamInt(std::u16string name, int32_t defaultValue, int32_t minValue, int32_t maxValue,
                   std::u16string description, ParamRegister* reg)
    : ParamNumber(std::move(name), std::move(description), reg, defaultValue, minValue, maxValue) {}

std::u16string ParamInt::Format(int32_t v) const {
    return Decimal16(v);
}

bool ParamInt::TakeEdit(const std::u16string& trimmed) {
    const int32_t old = value_;
    // When ScanDecimal yields nothing the value is kept and false follows.
    if (const auto number = ScanDecimal(std::u16string_view(trimmed))) value_ = Clamp(*number);
    return value_ != old;
}

// ---- decimal

namespace {

int32_t ScaledLimit(double scale, double v) {
    // A limit in the shown unit becomes scaled units: scale 10 and 2.5 give 25. The result is
    // saturated to the int32 range.
    return SaturateToInt32(TruncateToInt64(scale * v));
}

uint32_t ScaleForStep(double step) {
    // The scale is the reciprocal of the step, so 0.1 gives 10. The result is clamped into the
    // uint32 range, so a negative one becomes 0.
    const int64_t scale = TruncateToInt64(1.0 / step);
    return static_cast<uint32_t>(
        std::clamp<int64_t>(scale, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// Delegates so that the scale is computed once and used for all three limits.
ParamDecimal::ParamDecimal(std::u16string name, double defaultValue, double minValue,
                           double maxValue, double step, std::u16string description,
                           ParamRegister* reg)
    : ParamDecimal(std::move(name), ScaleForStep(step), defaultValue, minValue, maxValue,
                   std::move(description), reg) {}

ParamDecimal::ParamDecimal(std::u16string name, uint32_t scale, double defaultValue,
                           double minValue, double maxValue, std::u16string description,
                           ParamRegister* reg)
    : ParamNumber(std::move(name), std::move(description), reg,
                  ScaledLimit(static_cast<double>(scale), defaultValue),
                  ScaledLimit(static_cast<double>(scale), minValue),
                  ScaledLimit(static_cast<double>(scale), maxValue)),
      scale_(scale) {}

std::u16string ParamDecimal::Format(int32_t v) const {
    // Shows Value divided by the scale, with as many decimals as DecimalsForScale gives for the
    // scale.
    return Ascii16(FormatFixed(static_cast<double>(v) / static_cast<double>(scale_),
                               DecimalsForScale(scale_)));
}

bool ParamDecimal::TakeEdit(const std::u16string& trimmed) {
    const int32_t old = value_;
    const auto number = ScanDouble(trimmed);
    // A product that is not a number (from "nan") is ignored like unreadable input.
    if (number) {
        // The product is formed as a double and then goes to int64 and the limits, so a scaled
        // value beyond int32 is clamped.
        const double product = static_cast<double>(scale_) * *number;
        if (product == product) value_ = Clamp(TruncateToInt64(product));
    }
    return value_ != old;
}

}  // namespace params
