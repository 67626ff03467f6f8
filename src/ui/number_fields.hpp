#pragma once
// The number fields of every bar, panel and sheet. Each is a drag field or a
// slider that a click turns into typing, and each reads what is typed by one
// rule: the value used is the value shown. Text that is not a number gives no
// value, so the field keeps its own; a number out of range is clamped to the
// field's range, never wrapped, and rounded to the places the field shows.
// A field has no visible label: `id` starts with "##". `format` is a printf
// format for one double with the field's unit, such as "%.0f px".

#include <concepts>

namespace brelva::ui {

struct NumberRange {
  double low = 0.0;
  double high = 0.0;
};

// A drag field moving `speed` a point; `flags` are further ImGuiSliderFlags
// (the value never leaves the range, dragged or typed).
bool drag_number(const char* id, double& value, float speed, NumberRange range, const char* format, int flags = 0);
// A slider over the range, typed into after Ctrl+click.
bool slide_number(const char* id, double& value, NumberRange range, const char* format, int flags = 0);

// The same for a value of another type: `format` rounds it to what the type holds.
template <class Number>
  requires(std::integral<Number> || std::floating_point<Number>) && (!std::same_as<Number, double>)
bool drag_number(const char* id, Number& value, float speed, NumberRange range, const char* format, int flags = 0) {
  double shown = static_cast<double>(value);
  if (!drag_number(id, shown, speed, range, format, flags)) return false;
  value = static_cast<Number>(shown);
  return true;
}
template <class Number>
  requires(std::integral<Number> || std::floating_point<Number>) && (!std::same_as<Number, double>)
bool slide_number(const char* id, Number& value, NumberRange range, const char* format, int flags = 0) {
  double shown = static_cast<double>(value);
  if (!slide_number(id, shown, range, format, flags)) return false;
  value = static_cast<Number>(shown);
  return true;
}

}  // namespace brelva::ui
