/*
 * Reduces an RGBA picture to a palette of at most 256 colours by training a small network, then
 * matches colours to palette entries. The constructor does all the training in a fixed order:
 * learn pulls network_ towards sampled pixels, build_color_map rounds it into colormap_, and
 * build_index sorts that map by green and fills green_index_. While training, contest picks the
 * entry to move, with freq_ and bias_ carrying its memory from one sample to the next. Lookups
 * afterwards read just the sorted map and the green index.
 */
#include "neuquant.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kyr_core/check.hpp"

namespace kyr_io {

namespace {

constexpr int radius_decrease = 30;  // the radius shrinks by 1/30 each cycle
constexpr int alpha_bias_shift = 10;
constexpr int initial_alpha = 1 << alpha_bias_shift;
constexpr double gamma = 1024.0;
constexpr double beta = 1.0 / gamma;
// Works out at exactly 1: a win costs an entry 1 of bias, while each round gives every entry its
// own frequency back.
constexpr double beta_gamma = beta * gamma;
// Steps through the pixels by a prime that does not divide their count, so
// that a sample visits the picture evenly.
constexpr std::size_t primes[] = {499, 491, 487, 503};

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, int sample_factor, std::size_t colors)
    : sample_factor_(std::max(1, sample_factor)), size_(colors) {
  KYR_CHECK(colors >= 1 && colors <= 256, "neuquant needs 1 to 256 colours");
  network_.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    // Greys spread evenly over the range: 16 colours start at 0, 16, 32 and so on up to 240.
    const double v = static_cast<double>(i) * 256.0 / static_cast<double>(size_);
    // The first entries start dark and transparent, so that transparency has a home.
    const double a = i < 16 ? static_cast<double>(i) * 16.0 : 255.0;
    network_.push_back({v, v, v, a});
  }
  colormap_.assign(size_, Color{0, 0, 0, 255});
  freq_.assign(size_, 1.0 / static_cast<double>(size_));
  bias_.assign(size_, 0.0);
  learn(rgba);
  build_color_map();
  build_index();
}

void NeuQuant::alter_single(double alpha, std::size_t i, const Neuron& t) {
  Neuron& n = network_[i];
  n.b -= alpha * (n.b - t.b);
  n.g -= alpha * (n.g - t.g);
  n.r -= alpha * (n.r - t.r);
  n.a -= alpha * (n.a - t.a);
}

void NeuQuant::alter_neighbours(double alpha, int radius, int i, const Neuron& t) {
  const int lo = std::max(i - radius, 0);
  const int hi = std::min(i + radius, static_cast<int>(size_));
  int j = i + 1, k = i - 1, q = 0;
  const double radius_sq = static_cast<double>(radius) * radius;
  while (j < hi || k > lo) {
    // The pull falls off with the square of the distance: at radius 4 the neighbours 1, 2 and 3
    // steps away move by 16/16, 15/16 and 12/16 of alpha.
    const double a = alpha * (radius_sq - static_cast<double>(q) * q) / radius_sq;
    ++q;
    if (j < hi) alter_single(a, static_cast<std::size_t>(j++), t);
    if (k > lo) alter_single(a, static_cast<std::size_t>(k--), t);
  }
}

// Finds the closest neuron and the closest one after the bias that keeps
// rarely chosen neurons in play, and updates the frequencies.
int NeuQuant::contest(double b, double g, double r, double a) {
  double best = std::numeric_limits<double>::max(), best_biased = best;
  int best_pos = 0, best_biased_pos = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    const Neuron& n = network_[i];
    double dist = std::abs(n.b - b) + std::abs(n.r - r);
    // Blue and red alone give a lower bound of the distance. If that already loses both contests,
    // green and alpha cannot help, as they only add to it.
    if (dist < best || dist < best_biased + bias_[i]) {
      dist += std::abs(n.g - g) + std::abs(n.a - a);
      if (dist < best) {
        best = dist;
        best_pos = static_cast<int>(i);
      }
      const double biased = dist - bias_[i];
      if (biased < best_biased) {
        best_biased = biased;
        best_biased_pos = static_cast<int>(i);
      }
    }
    // The decay of 1/1024 here and the winner's gain of 1/1024 below keep the frequencies summing
    // to about 1.
    freq_[i] -= beta * freq_[i];
    bias_[i] += beta_gamma * freq_[i];
  }
  freq_[static_cast<std::size_t>(best_pos)] += beta;
  bias_[static_cast<std::size_t>(best_pos)] -= beta_gamma;
  // The nearest entry pays for the win, but the one trained is the best after bias; the two may
  // differ.
  return best_biased_pos;
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba) {
  const int initial_radius = static_cast<int>(size_) / 8;
  constexpr int radius_bias_shift = 6;
  // Kept with six fractional bits so that small steps are not lost: 256 colours start at 32,
  // stored as 2048; the first cycle takes off 2048 / 30 = 68, and 1980 reads as 30.
  int bias_radius = initial_radius << radius_bias_shift;
  const int alpha_decrease = 30 + (sample_factor_ - 1) / 3;
  const std::size_t pixels = rgba.size() / 4;
  const std::size_t samples = pixels / static_cast<std::size_t>(sample_factor_);
  const std::size_t cycles = std::max<std::size_t>(size_ >> 1, 100);
  // At least 1, so that the modulo by delta below never divides by zero.
  const std::size_t delta = std::max<std::size_t>(samples / cycles, 1);
  int alpha = initial_alpha;
  int radius = bias_radius >> radius_bias_shift;
  if (radius <= 1) radius = 0;
  std::size_t step = primes[3];
  for (std::size_t prime : primes) {
    if (pixels % prime != 0) {
      step = prime;
      break;
    }
  }
  std::size_t pos = 0;
  // With fewer pixels than the sample factor, samples is 0 and the network keeps its starting
  // values; an empty picture thus never reaches the modulo by pixels.
  for (std::size_t i = 0; i < samples;) {
    const std::uint8_t* p = rgba.data() + 4 * pos;
    const Neuron target{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
    const int j = contest(target.b, target.g, target.r, target.a);
    const double a = static_cast<double>(alpha) / initial_alpha;
    alter_single(a, static_cast<std::size_t>(j), target);
    if (radius > 0) alter_neighbours(a, radius, j, target);
    pos = (pos + step) % pixels;
    ++i;
    if (i % delta == 0) {
      // Integer division ends the decay once alpha drops below alpha_decrease, so the rate never
      // reaches zero.
      alpha -= alpha / alpha_decrease;
      bias_radius -= bias_radius / radius_decrease;
      radius = bias_radius >> radius_bias_shift;
      if (radius <= 1) radius = 0;
    }
  }
}

void NeuQuant::build_color_map() {
  const auto channel = [](double v) { return std::clamp(static_cast<int>(std::round(v)), 0, 255); };
  for (std::size_t i = 0; i < size_; ++i) {
    const Neuron& n = network_[i];
    colormap_[i] = {channel(n.r), channel(n.g), channel(n.b), channel(n.a)};
  }
}

// Sorts the colour map by green and indexes the first entry of each green
// value, where the nearest-colour search starts.
void NeuQuant::build_index() {
  std::size_t previous = 0, start = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    std::size_t smallest = i;
    for (std::size_t j = i + 1; j < size_; ++j) {
      if (colormap_[j].g < colormap_[smallest].g) smallest = j;
    }
    std::swap(colormap_[i], colormap_[smallest]);
    const auto green = static_cast<std::size_t>(colormap_[i].g);
    if (green != previous) {
      // Points at the middle of the run that shares the previous green: a run at 4 to 7 ends with
      // i = 8 and gives 6. Greens skipped between two runs point at the start of the next one.
      green_index_[previous] = (start + i) >> 1;
      for (std::size_t j = previous + 1; j < green; ++j) green_index_[j] = i;
      previous = green;
      start = i;
    }
  }
  const std::size_t last = size_ - 1;
  green_index_[previous] = (start + last) >> 1;
  for (std::size_t j = previous + 1; j < 256; ++j) green_index_[j] = last;
}

std::size_t NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
  // Above the largest squared distance, 4 * 255 * 255 = 260100, so the first entry examined is
  // taken.
  int best_dist = 1 << 30;
  std::size_t best = 0;
  // Walks outwards from the entries of the same green in both directions
  // until green alone is farther than the best match.
  std::size_t i = green_index_[g];
  std::size_t j = i > 0 ? i - 1 : 0;
  // Adds up squared differences and gives up once the sum cannot win. Only green answers -1 to end
  // the walk, because the map is sorted by green alone; a loss on another channel says nothing
  // about the entries that follow.
  const auto distance = [&](const Color& c) {
    int e = c.g - g;
    int dist = e * e;
    if (dist >= best_dist) return -1;
    e = c.b - b;
    dist += e * e;
    if (dist >= best_dist) return dist;
    e = c.r - r;
    dist += e * e;
    if (dist >= best_dist) return dist;
    e = c.a - a;
    return dist + e * e;
  };
  while (i < size_ || j > 0) {
    if (i < size_) {
      const int dist = distance(colormap_[i]);
      if (dist < 0) break;
      if (dist < best_dist) best_dist = dist, best = i;
      ++i;
    }
    if (j > 0) {
      const int dist = distance(colormap_[j]);
      if (dist < 0) break;
      if (dist < best_dist) best_dist = dist, best = j;
      --j;
    }
  }
  return best;
}

// Entries come out in the order sorted by green, so the positions that index_of returns fit this
// palette.
std::vector<std::uint8_t> NeuQuant::color_map_rgba() const {
  std::vector<std::uint8_t> map;
  map.reserve(size_ * 4);
  for (const Color& c : colormap_) {
    map.push_back(static_cast<std::uint8_t>(c.r));
    map.push_back(static_cast<std::uint8_t>(c.g));
    map.push_back(static_cast<std::uint8_t>(c.b));
    map.push_back(static_cast<std::uint8_t>(c.a));
  }
  return map;
}

}  // namespace kyr_io
