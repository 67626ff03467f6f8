#pragma once
// NeuQuant, Dekker's self-organising colour quantiser, over r, g, b, a: the
// palettes of quantised PNG and GIF files.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kyr_io {

class NeuQuant {
 public:
  // Trains a network of `colors` entries on r, g, b, a pixels, looking at
  // every `sample_factor`-th pixel (1 looks at all of them).
  NeuQuant(std::span<const std::uint8_t> rgba, int sample_factor, std::size_t colors);

  // The entry nearest to the colour.
  std::size_t index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const;
  // The colour map as r, g, b, a bytes, in the network's own order.
  std::vector<std::uint8_t> color_map_rgba() const;

 private:
  struct Neuron {
    double r, g, b, a;
  };
  struct Color {
    int r, g, b, a;
  };

  void learn(std::span<const std::uint8_t> rgba);
  int contest(double b, double g, double r, double a);
  void alter_single(double alpha, std::size_t i, const Neuron& target);
  void alter_neighbours(double alpha, int radius, int i, const Neuron& target);
  void build_color_map();
  void build_index();

  int sample_factor_;
  std::size_t size_;
  std::vector<Neuron> network_;
  std::vector<Color> colormap_;
  std::vector<double> bias_;
  std::vector<double> freq_;
  std::array<std::size_t, 256> green_index_{};
};

}  // namespace kyr_io
