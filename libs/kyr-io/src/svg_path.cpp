/*
 * Converts path elements to SVG path text and parses such text back into elements. The writer
 * emits absolute M, L, Q, C and Z commands only; the parser also takes relative commands, the
 * shorthands H, V, S and T, and arcs, and reduces them all to the same few element kinds.
 * PathParser reads one command with its arguments at a time and carries the current point, the
 * subpath start and the last control point from one to the next. Parsing therefore keeps the
 * geometry but not the original spelling.
 */
#include "svg_path.hpp"
#include "kyr_core/try.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

#include "kyr_core/json.hpp"

namespace kyr_io {

using kyr_content::PathElement;
using kyr_content::Point;

// An empty path gives an empty string, which is distinct from the nullopt of a path that cannot be
// written.
std::optional<std::string> write_svg_path(std::span<const PathElement> path) {
  std::string out;
  const auto point = [&](Point p) {
    out += kyr_core::json::format_f64(p.x, true);
    out += ',';
    out += kyr_core::json::format_f64(p.y, true);
  };
  for (const PathElement& element : path) {
    for (int i = 0; i < element.point_count(); ++i) {
      // One coordinate that is infinite or not a number rejects the whole path, since number()
      // could not read it back.
      if (!std::isfinite(element.points[i].x) || !std::isfinite(element.points[i].y)) return std::nullopt;
    }
    if (!out.empty()) out += ' ';
    switch (element.kind) {
      case PathElement::Kind::MoveTo:
        out += 'M';
        break;
      case PathElement::Kind::LineTo:
        out += 'L';
        break;
      case PathElement::Kind::QuadTo:
        out += 'Q';
        break;
      case PathElement::Kind::CurveTo:
        out += 'C';
        break;
      case PathElement::Kind::ClosePath:
        out += 'Z';
        break;
    }
    for (int i = 0; i < element.point_count(); ++i) {
      if (i > 0) out += ' ';
      point(element.points[i]);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kUnableToParse = "Unable to parse a number";
constexpr std::string_view kUnexpectedEof = "Unexpected EOF";
constexpr std::string_view kUninitialized = "Uninitialized path (missing moveto command)";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }
// Setting bit 0x20 folds an ASCII letter to lower case, so one case label covers the absolute and
// the relative form.
bool is_command(char c) {
  switch (c | 0x20) {
    case 'm':
    case 'l':
    case 'h':
    case 'v':
    case 'q':
    case 't':
    case 'c':
    case 's':
    case 'a':
    case 'z':
      return true;
    default:
      return false;
  }
}

Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
// Mirrors the control point through the given point: control (1,2) about (3,3) gives (5,4).
Point reflect(Point control, Point about) { return {2 * about.x - control.x, 2 * about.y - control.y}; }

// Appends the arc from `from` to `to` as at most four cubic curves, each
// spanning no more than a quarter turn.
void arc_to(std::vector<PathElement>& out, Point from, double rx, double ry, double rotation_deg, bool large,
            bool sweep, Point to) {
  // An arc that ends where it starts draws nothing, whatever its flags. Returning here also keeps
  // the denominator below from being zero for coinciding ends.
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    out.push_back(PathElement::line_to(to));
    return;
  }
  const double phi = rotation_deg * std::numbers::pi / 180;
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  const double dx2 = (from.x - to.x) / 2, dy2 = (from.y - to.y) / 2;
  // Half the chord, turned into the frame of the ellipse's axes with the chord's midpoint as
  // origin. In this frame the start is (x1, y1) and the end is (-x1, -y1).
  const double x1 = cos_phi * dx2 + sin_phi * dy2;
  const double y1 = -sin_phi * dx2 + cos_phi * dy2;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Radii too small to reach both ends grow by the same factor until they just do. From (0,0) to
  // (10,0) with both radii 1, lambda is 25 and the radii become 5.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double numerator = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
  const double denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
  // After such growth the numerator should be zero but may round to slightly below it; the clamp
  // keeps the square root from giving NaN.
  double coefficient = std::sqrt(std::max(0.0, numerator / denominator));
  // Two ellipses of these radii pass through both ends, and the sign picks the centre that suits
  // the two flags.
  if (large == sweep) coefficient = -coefficient;
  const double cxp = coefficient * rx * y1 / ry, cyp = -coefficient * ry * x1 / rx;
  const double cx = cos_phi * cxp - sin_phi * cyp + (from.x + to.x) / 2;
  const double cy = sin_phi * cxp + cos_phi * cyp + (from.y + to.y) / 2;
  const auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta1 = angle(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
  double delta = angle((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
  // atan2 gives an angle from -pi to pi, so a full turn is added or taken away when its sign
  // disagrees with the sweep direction.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(delta)) {
    // Radii or coordinates too extreme for the construction: keep the end point.
    out.push_back(PathElement::line_to(to));
    return;
  }
  // A half turn gives 2 segments and three quarters give 3. The 1e-9 stops a rounding error just
  // above a whole number of quarters from adding a segment, and the minimum of 1 prevents a
  // division by zero.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / segments;
  // The handle length for a cubic that follows an arc of this step, relative to the tangent; a
  // quarter turn gives about 0.5523. It takes the sign of step, so arcs in either direction use
  // the same formula.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  const auto at = [&](double t) {
    const double c = std::cos(t), s = std::sin(t);
    return Point{cx + rx * c * cos_phi - ry * s * sin_phi, cy + rx * c * sin_phi + ry * s * cos_phi};
  };
  const auto tangent = [&](double t) {
    const double c = std::cos(t), s = std::sin(t);
    return Point{-rx * s * cos_phi - ry * c * sin_phi, -rx * s * sin_phi + ry * c * cos_phi};
  };
  for (int i = 0; i < segments; ++i) {
    const double t1 = theta1 + i * step, t2 = t1 + step;
    const Point p1 = at(t1), d1 = tangent(t1), d2 = tangent(t2);
    // The last curve ends exactly on the requested point instead of a computed one, so no rounding
    // gap opens before the next segment.
    const Point p2 = i + 1 == segments ? to : at(t2);
    out.push_back(PathElement::curve_to({p1.x + k * d1.x, p1.y + k * d1.y}, {p2.x - k * d2.x, p2.y - k * d2.y}, p2));
  }
}

class PathParser {
 public:
  explicit PathParser(std::string_view text) : s_(text) {}

  // Loops until the text runs out or a segment fails. Text that is empty or only white space gives
  // an empty path and no error.
  std::expected<std::vector<PathElement>, std::string> run() {
    char command = 0;
    bool first = true;
    for (;;) {
      skip_space();
      if (i_ >= s_.size()) break;
      const char c = s_[i_];
      if (is_command(c)) {
        ++i_;
        command = c;
      } else if (starts_number(c) && command != 0 && (command | 0x20) != 'z') {
        // Another set of arguments repeats the command; after a move it draws lines.
        if (command == 'M') command = 'L';
        if (command == 'm') command = 'l';
      } else if (first) {
        return std::unexpected(std::string(kUninitialized));
      } else {
        return std::unexpected("Unknown command, \"" + std::string(1, c) + "\"");
      }
      // Drawing needs a current point, so the first command has to be a move: "L 1,1" is refused
      // here.
      if (first && (command | 0x20) != 'm') return std::unexpected(std::string(kUninitialized));
      first = false;
      KYR_TRY(segment(command));
    }
    // The elements are moved out, so a parser serves for a single run.
    return std::move(out_);
  }

 private:
  void skip_space() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  // White space with at most one comma between arguments.
  void skip_separator() {
    skip_space();
    if (i_ < s_.size() && s_[i_] == ',') {
      ++i_;
      skip_space();
    }
  }

  std::expected<double, std::string> number() {
    skip_separator();
    if (i_ >= s_.size()) return std::unexpected(std::string(kUnexpectedEof));
    // The scan stops at the first character that cannot continue the number, so arguments need no
    // separator: "10-5" reads as 10 and -5, and "1.5.5" as 1.5 and .5.
    const std::size_t start = i_;
    const auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (s_[i_] == '+' || s_[i_] == '-') ++i_;
    bool digits = false;
    while (digit()) ++i_, digits = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (digit()) ++i_, digits = true;
    }
    if (!digits) return std::unexpected(std::string(kUnableToParse));
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // An exponent only when digits follow; otherwise the letter is left alone.
      std::size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') {
        i_ = j;
        while (digit()) ++i_;
      }
    }
    std::string_view lexeme = s_.substr(start, i_ - start);
    // std::from_chars does not accept a leading plus sign, though the path syntax does.
    if (lexeme.front() == '+') lexeme.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    // Values outside the range of a double, such as 1e999, are refused here, so the parser passes
    // on finite arguments only.
    if (ec != std::errc() || end != lexeme.data() + lexeme.size() || !std::isfinite(value)) {
      return std::unexpected(std::string(kUnableToParse));
    }
    return value;
  }

  // Takes exactly one character, so flags may run into what follows: "0110,0" is flag 0, flag 1
  // and the point 10,0.
  std::expected<bool, std::string> flag() {
    skip_separator();
    if (i_ >= s_.size()) return std::unexpected(std::string(kUnexpectedEof));
    const char c = s_[i_];
    if (c != '0' && c != '1') return std::unexpected(std::string(kUnableToParse));
    ++i_;
    return c == '1';
  }

  std::expected<Point, std::string> point(bool relative) {
    KYR_TRY_ASSIGN(auto x, number());
    KYR_TRY_ASSIGN(auto y, number());
    Point p{x, y};
    // current_ moves only once a segment is complete, so all points of a relative curve are
    // offsets from the same start.
    return relative ? add(p, current_) : p;
  }

  std::expected<void, std::string> segment(char command) {
    const bool relative = command >= 'a';
    const char kind = static_cast<char>(command | 0x20);
    // The reflected control point of S and T only follows a curve of the same family.
    const char previous = previous_;
    // Set before the arguments are read, which is harmless because a failed argument ends the
    // whole parse.
    previous_ = kind;
    switch (kind) {
      case 'z':
        out_.push_back(PathElement::close_path());
        // Closing returns to the start of the subpath, so a command that follows without a move
        // draws from there.
        current_ = start_;
        return {};
      case 'm': {
        KYR_TRY_ASSIGN(auto p, point(relative));
        out_.push_back(PathElement::move_to(p));
        current_ = start_ = p;
        return {};
      }
      case 'l': {
        KYR_TRY_ASSIGN(auto p, point(relative));
        out_.push_back(PathElement::line_to(p));
        current_ = p;
        return {};
      }
      case 'h':
      case 'v': {
        KYR_TRY_ASSIGN(auto v, number());
        Point p = current_;
        // A reference into the copy of the current point, so the other coordinate carries over:
        // after a current point of (3,4), "h 2" draws to (5,4).
        double& axis = kind == 'h' ? p.x : p.y;
        axis = relative ? axis + v : v;
        out_.push_back(PathElement::line_to(p));
        current_ = p;
        return {};
      }
      case 'q':
      case 't': {
        // T uses this reflection only after Q or T. After any other command control_ may be left
        // from an earlier curve, so the current point takes its place.
        Point control = reflect(control_, current_);
        if (kind == 'q') {
          KYR_TRY_ASSIGN(auto c, point(relative));
          control = c;
        } else if (previous != 'q' && previous != 't') {
          control = current_;
        }
        KYR_TRY_ASSIGN(auto p, point(relative));
        out_.push_back(PathElement::quad_to(control, p));
        control_ = control;
        current_ = p;
        return {};
      }
      case 'c':
      case 's': {
        Point control1 = reflect(control_, current_);
        if (kind == 'c') {
          auto c = point(relative);
          if (!c) return std::unexpected(c.error());
          control1 = *c;
        } else if (previous != 'c' && previous != 's') {
          control1 = current_;
        }
        KYR_TRY_ASSIGN(auto control2, point(relative));
        KYR_TRY_ASSIGN(auto p, point(relative));
        out_.push_back(PathElement::curve_to(control1, control2, p));
        // Only the second control point is kept, as that is the one a following S mirrors.
        control_ = control2;
        current_ = p;
        return {};
      }
      case 'a': {
        KYR_TRY_ASSIGN(auto rx, number());
        KYR_TRY_ASSIGN(auto ry, number());
        KYR_TRY_ASSIGN(auto rotation, number());
        KYR_TRY_ASSIGN(auto large, flag());
        KYR_TRY_ASSIGN(auto sweep, flag());
        KYR_TRY_ASSIGN(auto p, point(relative));
        arc_to(out_, current_, rx, ry, rotation, large, sweep, p);
        current_ = p;
        return {};
      }
      default:
        return std::unexpected("Unknown command, \"" + std::string(1, command) + "\"");
    }
  }

  // Only a view of the caller's text, which has to outlive the parser; parse_svg_path uses its
  // parser within a single call.
  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<PathElement> out_;
  Point current_, start_, control_;
  char previous_ = 0;
};

}  // namespace

std::expected<std::vector<PathElement>, std::string> parse_svg_path(std::string_view text) {
  return PathParser(text).run();
}

}  // namespace kyr_io
