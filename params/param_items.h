#pragma once
// Parameter items: one row of the device parameters grid per configuration
// parameter. The value logic (limits, scaling, parsing, formatting, change
// state) lives here as plain C++; the property grid (a Qt widget) drives the
// items through the grid-facing operations of ParamItem and supplies
// PropertyGridHost and InPlaceEditor.
//
// Texts are UTF-16 (std::u16string), as the program keeps every text.
//
// How the grid drives an item:
//   - value column:      FormatProperty(); drawn bold while IsModified()
//   - description pane:  GetName(), RangeLine() (when HasRangeLine()), GetDescription();
//                        items without a range line use the grid's own pane
//   - editing:           GetEditorKind() picks the editor (a choose-only list of
//                        GetOptions(), or a line edit refusing any text for which
//                        TextFitsCharSet() is false, masked for the password);
//                        OnEdit(editor) opens, OnUpdateValue() takes the editor's
//                        text (the list editor calls it on every change), EndEdit()
//                        closes. The editor uses the bold font while IsModified().
//   - user data:         GetData() is the item's ParamRegister (not owned).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "language/language_table.h"

namespace params {

// Stored as numbers: they form the keys of parameter files.
enum class ValueKind : int32_t { List = 0, Ascii = 1, Int = 2, Double = 3 };

// Register descriptor of one device parameter. Format 0: one signed register,
// 1: one unsigned register, 2 and 3: two registers high first, 4: eight
// registers of text; any other format occupies no register.
struct ParamRegister {
    ParamRegister(ValueKind kind, int32_t format, int32_t address);

    int32_t Address;
    int32_t Format;
    int32_t RegisterCount;
    int32_t Kind;  // a ValueKind; kept as a number so that an unknown kind can be refused
};

int32_t RegisterCountForFormat(int32_t format);

class ParamItem;

// What items need of the grid.
class PropertyGridHost {
public:
    virtual ~PropertyGridHost() = default;
    // The item's value changed and its modified flag was updated: redraw the row.
    virtual void OnPropertyChanged(ParamItem& item) = 0;
    // Repaint the item's row at once (transfers load rows one by one).
    virtual void RepaintItem(ParamItem& item) = 0;
};

// The open in-place editor of one item.
class InPlaceEditor {
public:
    virtual ~InPlaceEditor() = default;
    virtual std::u16string GetText() const = 0;
    // A filtered line edit refuses a text with a character outside the item's
    // set and keeps its previous text.
    virtual void SetText(const std::u16string& text) = 0;
};

enum class EditorKind {
    ChooseList,  // read-only field with a drop-down of GetOptions()
    Line,        // line edit limited to AllowedChars()
    MaskedLine,  // the same, showing a mask character per character
};

// Character sets of the line editors.
extern const std::u16string_view kIntChars;
extern const std::u16string_view kDoubleChars;
extern const std::u16string_view kPasswordChars;

inline constexpr char16_t kMaskChar = u'*';
// Longest option text of a list item.
inline constexpr size_t kMaxOptionLength = 127;

// Whether every character of the text belongs to the set.
bool TextFitsCharSet(std::u16string_view text, std::u16string_view allowed);

// Texts compared as zero-terminated texts: each ends at its first U+0000.
bool EqualUpToNul(std::u16string_view a, std::u16string_view b);

// One row of the parameter grid: name, description, register descriptor, the
// modified and enabled flags and the open editor. The four item classes
// supply the value behaviour.
class ParamItem {
public:
    ParamItem(std::u16string name, std::u16string description, ParamRegister* reg);
    virtual ~ParamItem() = default;
    ParamItem(const ParamItem&) = delete;
    ParamItem& operator=(const ParamItem&) = delete;

    const std::u16string& GetName() const { return name_; }
    const std::u16string& GetDescription() const { return description_; }
    ParamRegister* GetData() const { return data_; }
    void SetData(ParamRegister* reg) { data_ = reg; }
    bool IsModified() const { return modified_; }
    bool IsEnabled() const { return enabled_; }
    void Enable(bool on) { enabled_ = on; }
    void SetHost(PropertyGridHost* host) { host_ = host; }
    bool IsEditing() const { return editor_ != nullptr; }

    virtual ValueKind Kind() const = 0;
    // Text of the value column.
    virtual std::u16string FormatProperty() const = 0;
    // Value differs from AcceptedValue.
    virtual bool IsValueChanged() const = 0;
    // Clears the modified flag, then Value := AcceptedValue.
    void ResetOriginalValue();
    // AcceptedValue := Value, flag cleared, row repainted, open editor refreshed.
    void AcceptValue();
    // Value := DefaultValue, marked exactly when it differs from AcceptedValue,
    // row repainted, open editor refreshed.
    void LoadDefault();

    virtual EditorKind GetEditorKind() const = 0;
    virtual std::u16string_view AllowedChars() const { return {}; }
    // Why a character outside AllowedChars is refused, "%1" standing for it;
    // empty when the editor refuses without a word.
    virtual std::u16string RefusalText(const language::LanguageTable&) const { return {}; }
    virtual const std::vector<std::u16string>& GetOptions() const;
    // Whether the description pane has a range line (the password item has none).
    virtual bool HasRangeLine() const { return true; }
    // "[ FROM a TO b ] : [ DEFAULT c ]" in the language given.
    virtual std::u16string RangeLine(const language::LanguageTable&) const { return {}; }

    // Opens editing with the given editor and puts the initial text into it.
    bool OnEdit(InPlaceEditor* editor);
    // Takes the editor's text. False when no editor is open.
    bool OnUpdateValue();
    void EndEdit() { editor_ = nullptr; }

protected:
    // Text an opening editor starts with.
    virtual std::u16string EditorText() const { return FormatProperty(); }
    // Takes the editor's text with white space trimmed; returns whether Value changed.
    virtual bool TakeEdit(const std::u16string& trimmed) = 0;
    // Whether the editor's text is trimmed before TakeEdit.
    virtual bool TrimsEdit() const { return true; }
    virtual void CopyAcceptedToValue() = 0;
    virtual void CopyValueToAccepted() = 0;
    virtual void CopyDefaultToValue() = 0;
    // Sets the modified flag from IsValueChanged() and tells the grid.
    void NotifyChanged();
    // Repaints the row and refreshes an open editor after a value came in.
    void ShowNewValue();

private:
    std::u16string name_;
    std::u16string description_;
    ParamRegister* data_;
    bool modified_ = false;
    bool enabled_ = true;
    PropertyGridHost* host_ = nullptr;
    InPlaceEditor* editor_ = nullptr;
};

class ParamList : public ParamItem {
public:
    ParamList(std::u16string name, int32_t defaultIndex, std::u16string_view options,
              std::u16string description, ParamRegister* reg);

    int32_t Value() const { return value_; }
    int32_t AcceptedValue() const { return accepted_; }
    int32_t DefaultValue() const { return default_; }
    // Keeps the low 16 bits as an unsigned index; no check against the options.
    void LoadValue(int32_t value);

    ValueKind Kind() const override { return ValueKind::List; }
    std::u16string FormatProperty() const override;
    bool IsValueChanged() const override { return value_ != accepted_; }
    EditorKind GetEditorKind() const override { return EditorKind::ChooseList; }
    const std::vector<std::u16string>& GetOptions() const override { return options_; }
    std::u16string RangeLine(const language::LanguageTable& texts) const override;

protected:
    bool TakeEdit(const std::u16string& trimmed) override;
    void CopyAcceptedToValue() override { value_ = accepted_; }
    void CopyValueToAccepted() override { accepted_ = value_; }
    void CopyDefaultToValue() override { value_ = default_; }

private:
    std::u16string OptionAt(int32_t index) const;

    int32_t value_;
    int32_t accepted_;
    int32_t default_;
    std::vector<std::u16string> options_;
};

class ParamPassword : public ParamItem {
public:
    ParamPassword(std::u16string name, std::u16string_view defaultText, int32_t maxLength,
                  std::u16string description, ParamRegister* reg);

    int32_t MaxLength() const { return maxLength_; }
    std::u16string GetValueText() const { return value_; }
    const std::u16string& AcceptedValue() const { return accepted_; }
    const std::u16string& DefaultValue() const { return default_; }
    // Cuts to MaxLength; an empty text is taken too. Spaces are kept: the
    // device takes them as password characters.
    void LoadValue(std::u16string_view text);

    ValueKind Kind() const override { return ValueKind::Ascii; }
    std::u16string FormatProperty() const override;
    bool IsValueChanged() const override { return !EqualUpToNul(value_, accepted_); }
    EditorKind GetEditorKind() const override { return EditorKind::MaskedLine; }
    std::u16string_view AllowedChars() const override { return kPasswordChars; }
    std::u16string RefusalText(const language::LanguageTable& texts) const override;
    bool HasRangeLine() const override { return false; }

protected:
    // The text ends at its first U+0000, as the device pads a short password.
    std::u16string EditorText() const override { return value_.substr(0, value_.find(u'\0')); }
    bool TakeEdit(const std::u16string& trimmed) override;
    // Spaces are password characters.
    bool TrimsEdit() const override { return false; }
    void CopyAcceptedToValue() override { value_ = accepted_; }
    void CopyValueToAccepted() override { accepted_ = value_; }
    void CopyDefaultToValue() override { value_ = default_; }

private:
    std::u16string Cut(std::u16string_view text) const;

    int32_t maxLength_;
    std::u16string value_;
    std::u16string accepted_;
    std::u16string default_;
};

// Integer and decimal items: a signed 32-bit value kept within two limits.
class ParamNumber : public ParamItem {
public:
    int32_t Value() const { return value_; }
    int32_t MinValue() const { return min_; }
    int32_t MaxValue() const { return max_; }
    int32_t AcceptedValue() const { return accepted_; }
    int32_t DefaultValue() const { return default_; }
    // Clamps to the limits.
    void LoadValue(int32_t value);

    std::u16string FormatProperty() const override { return Format(value_); }
    bool IsValueChanged() const override { return value_ != accepted_; }
    EditorKind GetEditorKind() const override { return EditorKind::Line; }
    std::u16string RangeLine(const language::LanguageTable& texts) const override;

protected:
    ParamNumber(std::u16string name, std::u16string description, ParamRegister* reg,
                int32_t defaultValue, int32_t minValue, int32_t maxValue);
    virtual std::u16string Format(int32_t v) const = 0;
    int32_t Clamp(int64_t v) const;
    void CopyAcceptedToValue() override { value_ = accepted_; }
    void CopyValueToAccepted() override { accepted_ = value_; }
    void CopyDefaultToValue() override { value_ = default_; }

    int32_t value_;

private:
    int32_t min_;
    int32_t max_;
    int32_t accepted_;
    int32_t default_;
};

class ParamInt : public ParamNumber {
public:
    ParamInt(std::u16string name, int32_t defaultValue, int32_t minValue, int32_t maxValue,
             std::u16string description, ParamRegister* reg);

    ValueKind Kind() const override { return ValueKind::Int; }
    std::u16string_view AllowedChars() const override { return kIntChars; }

protected:
    std::u16string Format(int32_t v) const override;
    bool TakeEdit(const std::u16string& trimmed) override;
};

// Holds its values as integers in scaled units: shown value = Value / Scale.
class ParamDecimal : public ParamNumber {
public:
    ParamDecimal(std::u16string name, double defaultValue, double minValue, double maxValue,
                 double step, std::u16string description, ParamRegister* reg);

    uint32_t Scale() const { return scale_; }

    ValueKind Kind() const override { return ValueKind::Double; }
    std::u16string_view AllowedChars() const override { return kDoubleChars; }

protected:
    std::u16string Format(int32_t v) const override;
    bool TakeEdit(const std::u16string& trimmed) override;

private:
    ParamDecimal(std::u16string name, uint32_t scale, double defaultValue, double minValue,
                 double maxValue, std::u16string description, ParamRegister* reg);

    uint32_t scale_;
};

}  // namespace params
