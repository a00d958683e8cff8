// The settings table's rules: the defaults, a file's value checked and
// typed, a typed value read back as the file writes it.
#include "velkor/settings/settings_table.hpp"

#include <algorithm>

namespace velkor {

namespace {

// Sets `field` in `options` to the table's constant `constant` (a key
// code's constant is always none).
void set_constant(Options& options, const OptionField& field, const OptionConstant& constant) {
  // `member` is a pointer to one field of Options, and `T` is that field's type. Only the branch
  // for `T` is compiled for each alternative.
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(options.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          // String constants are held as string_view in the table and copied into an owned string
          // here.
          options.*member = std::string(std::get<std::string_view>(constant));
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
          // A key code's field is set to none whatever the constant holds.
          options.*member = std::nullopt;
        } else {
          // `std::get` throws unless the constant holds exactly `T`, so a bool or double row's
          // constants must be of the member's own type.
          options.*member = std::get<T>(constant);
        }
      },
      field);
}

std::optional<double> as_number(const SettingValue& value) {
  // Integers widen to double (3 becomes 3.0); text, booleans and other values give no number.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return std::nullopt;
}

// {"off", "up", "down"} gives « off », « up » ou « down ». At i=1, i+1 is 2, not 3, so ", " is
// used; at i=2, i+1 is 3, so " ou " is used. One entry gives just « off ».
std::string allowed_texts(std::span<const std::string_view> allowed) {
  std::string out;
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) out += i + 1 == allowed.size() ? " ou " : ", ";
    out += "« " + std::string(allowed[i]) + " »";
  }
  return out;
}

// Sets `member` from `value` when it fits the row; else returns what the
// file should have written.
std::optional<std::string> fill(Options& options, std::string Options::*member,
                                const SettingRow& row, const SettingValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  // A row with no allowed list takes any text. Otherwise the text must match one entry exactly,
  // case included.
  if (row.allowed.empty()) {
    if (text == nullptr) return "attend un texte";
  } else if (text == nullptr ||
             std::find(row.allowed.begin(), row.allowed.end(), *text) == row.allowed.end()) {
    // On refusal the member is left as it was; `apply_setting` then writes the fallback constant.
    return "vaut " + allowed_texts(row.allowed);
  }
  options.*member = *text;
  return std::nullopt;
}

std::optional<std::string> fill(Options& options, double Options::*member, const SettingRow&,
                                const SettingValue& value) {
  const std::optional<double> number = as_number(value);
  // Integers and floats pass; a boolean or text does not.
  if (!number) return "attend un nombre";
  options.*member = *number;
  return std::nullopt;
}

std::optional<std::string> fill(Options& options, bool Options::*member, const SettingRow&,
                                const SettingValue& value) {
  const auto* flag = std::get_if<bool>(&value);
  if (flag == nullptr) return "vaut true ou false";
  options.*member = *flag;
  return std::nullopt;
}

// A key code: an integer, or a float truncated.
std::optional<std::string> fill(Options& options, std::optional<std::int64_t> Options::*member,
                                const SettingRow&, const SettingValue& value) {
  const std::optional<double> number = as_number(value);
  // The bound keeps the cast below inside the int64 range. NaN fails both comparisons and is
  // refused. A float is truncated toward zero, so 65.9 gives 65.
  if (!number || !(*number >= -9.2e18 && *number <= 9.2e18)) return "attend un nombre";
  // An integer is stored directly rather than through the double, which would round values above
  // 2^53.
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    options.*member = *i;
  } else {
    options.*member = static_cast<std::int64_t>(*number);
  }
  return std::nullopt;
}

}  // namespace

const SettingRow* setting_row(std::string_view key) {
  for (const SettingRow& row : SETTINGS_TABLE) {
    // A linear scan returns the first row with this exact key; an unknown key gives null.
    if (row.key == key) return &row;
  }
  return nullptr;
}

Options default_options() {
  Options options;
  // Each row writes its own default into a default-constructed Options.
  for (const SettingRow& row : SETTINGS_TABLE) set_constant(options, row.field, row.default_value);
  return options;
}

std::optional<std::string> apply_setting(Options& options, const SettingRow& row,
                                         const SettingValue& value) {
  std::optional<std::string> wrong =
      std::visit([&](auto member) { return fill(options, member, row, value); }, row.field);
  if (wrong) {
    const bool has_own = !std::holds_alternative<std::monostate>(row.on_bad);
    // A row whose `on_bad` is monostate has no value of its own, so a refused value falls back to
    // the default. Otherwise `on_bad` applies.
    set_constant(options, row.field, has_own ? row.on_bad : row.default_value);
  }
  return wrong;
}

std::optional<SettingValue> option_value(const Options& options, const SettingRow& row) {
  return std::visit(
      [&](auto member) -> std::optional<SettingValue> {
        const auto& value = options.*member;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
          // A key code of none gives no value, so there is nothing to write back. Every other
          // member is wrapped as the SettingValue alternative of its own type.
          if (!value) return std::nullopt;
          return SettingValue(*value);
        } else {
          return SettingValue(value);
        }
      },
      row.field);
}

}  // namespace velkor
