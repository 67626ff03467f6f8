// Our whole-block encoders: BC4 (and BC5 as two BC4 halves) and BC7.
//
// BC7 fits each subset of a candidate mode and partition along its principal
// axis, quantizes the endpoints to the mode's precision (p-bits chosen per
// endpoint, or per subset where the mode shares them) and picks each pixel's
// nearest palette entry. Errors are measured on the decoded palette, so the
// candidate kept is the one that really decodes best. The preset decides
// which modes run: modes 0 and 2 try every partition, modes 1, 3 and 7 only
// the partitions whose estimated line-fit error is lowest, as many as their
// fast-skip thresholds; each mode then refines its best partition by least
// squares from its indices as many times as the preset says. Modes 4 and 5
// try each channel rotation from the preset's first channel on.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "bc7_tables.hpp"
#include "bcn_encode.hpp"
#include "kyr_core/check.hpp"
#include "kyr_core/parallel.hpp"

namespace kyr_io {

namespace {

// ---------------------------------------------------------------------------
// BC4

void bc4_palette(int e0, int e1, int* palette) {
  palette[0] = e0;
  palette[1] = e1;
  if (e0 > e1) {
    for (int k = 1; k <= 6; ++k) palette[k + 1] = ((7 - k) * e0 + k * e1) / 7;
  } else {
    for (int k = 1; k <= 4; ++k) palette[k + 1] = ((5 - k) * e0 + k * e1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

int bc4_indices(const std::uint8_t* values, int e0, int e1, std::uint8_t* indices) {
  int palette[8];
  bc4_palette(e0, e1, palette);
  int error = 0;
  for (int i = 0; i < 16; ++i) {
    int best = std::numeric_limits<int>::max(), best_k = 0;
    for (int k = 0; k < 8; ++k) {
      const int d = palette[k] - values[i];
      if (d * d < best) best = d * d, best_k = k;
    }
    indices[i] = static_cast<std::uint8_t>(best_k);
    error += best;
  }
  return error;
}

// ---------------------------------------------------------------------------
// BC7 tables

struct Bc7Mode {
  int subsets;
  int partition_bits;
  int rotation_bits;
  int index_selection_bits;
  int color_bits;
  // 0 when the mode stores no alpha: it then decodes as 255.
  int alpha_bits;
  bool endpoint_pbits;
  bool shared_pbits;
  int index_bits;
  int index2_bits;
};

constexpr std::array<Bc7Mode, 8> modes{{
    {3, 4, 0, 0, 4, 0, true, false, 3, 0},
    {2, 6, 0, 0, 6, 0, false, true, 3, 0},
    {3, 6, 0, 0, 5, 0, false, false, 2, 0},
    {2, 6, 0, 0, 7, 0, true, false, 2, 0},
    {1, 0, 2, 1, 5, 6, false, false, 2, 3},
    {1, 0, 2, 0, 7, 8, false, false, 2, 2},
    {1, 0, 0, 0, 7, 7, true, false, 4, 0},
    {2, 6, 0, 0, 5, 5, true, false, 2, 0},
}};

int subset_of(int subsets, int partition, int pixel) {
  return static_cast<int>(bc7::subset_of(subsets, partition, pixel));
}

int anchor_of(int subsets, int partition, int subset) {
  return static_cast<int>(bc7::anchor_of(subsets, partition, subset));
}

// An endpoint channel stored in `bits` bits, with a p-bit below them or none.
constexpr int dequantize(int code, int bits, int pbit) {
  int v = code, total = bits;
  if (pbit >= 0) v = code << 1 | pbit, total = bits + 1;
  v <<= 8 - total;
  return v | v >> total;
}

// nearest[bits − 1][pbit + 1][x]: the code whose dequantized value is
// closest to x; value[…]: that dequantized value.
struct CodeTable {
  std::array<std::array<std::array<std::uint8_t, 256>, 3>, 8> nearest{};
  std::array<std::array<std::array<std::uint8_t, 256>, 3>, 8> value{};
  CodeTable() {
    for (int bits = 1; bits <= 8; ++bits) {
      for (int pbit = -1; pbit <= 1; ++pbit) {
        if (pbit >= 0 && bits == 8) continue;
        for (int x = 0; x < 256; ++x) {
          int best = 1 << 20, best_code = 0;
          for (int code = 0; code < (1 << bits); ++code) {
            const int d = dequantize(code, bits, pbit) - x;
            if (d * d < best) best = d * d, best_code = code;
          }
          nearest[bits - 1][pbit + 1][x] = static_cast<std::uint8_t>(best_code);
          value[bits - 1][pbit + 1][x] = static_cast<std::uint8_t>(dequantize(best_code, bits, pbit));
        }
      }
    }
  }
};

const CodeTable& code_table() {
  static const CodeTable table;
  return table;
}

// ---------------------------------------------------------------------------
// Fitting one subset

// The pixels of one subset, each with up to four channels.
struct Points {
  std::array<std::array<int, 4>, 16> v{};
  std::array<std::uint8_t, 16> pixel{};
  int count = 0;
  int channels = 4;
};

// How a subset's endpoints are stored.
struct EndpointLayout {
  int channels = 4;
  std::array<int, 4> bits{};
  // 0 none, 1 one per endpoint, 2 one shared by both endpoints.
  int pbits = 0;
  int index_bits = 2;
};

struct SubsetFit {
  std::array<std::array<int, 4>, 2> code{};
  std::array<int, 2> pbit{-1, -1};
  std::array<std::array<int, 4>, 2> value{};
  std::array<std::uint8_t, 16> index{};
  std::int64_t error = std::numeric_limits<std::int64_t>::max();
};

using Endpoints = std::array<std::array<float, 4>, 2>;

// Endpoints at the ends of the points' projection on their principal axis.
// Channels a layout does not store are zero in every point, so the loops run
// over all four and the compiler can keep them in vector registers.
Endpoints principal_endpoints(const Points& pts) {
  std::array<float, 4> mean{};
  for (int i = 0; i < pts.count; ++i) {
    for (int c = 0; c < 4; ++c) mean[c] += static_cast<float>(pts.v[i][c]);
  }
  const float inv_count = 1.0f / static_cast<float>(pts.count);
  for (int c = 0; c < 4; ++c) mean[c] *= inv_count;
  std::array<std::array<float, 4>, 4> cov{};
  std::array<int, 4> lo{255, 255, 255, 255}, hi{};
  for (int i = 0; i < pts.count; ++i) {
    std::array<float, 4> d{};
    for (int c = 0; c < 4; ++c) {
      d[c] = static_cast<float>(pts.v[i][c]) - mean[c];
      lo[c] = std::min(lo[c], pts.v[i][c]);
      hi[c] = std::max(hi[c], pts.v[i][c]);
    }
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) cov[a][b] += d[a] * d[b];
    }
  }
  std::array<float, 4> axis{};
  for (int c = 0; c < 4; ++c) axis[c] = static_cast<float>(hi[c] - lo[c]);
  for (int iter = 0; iter < 4; ++iter) {
    std::array<float, 4> next{};
    float norm = 0;
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) next[a] += cov[a][b] * axis[b];
      norm = std::max(norm, std::fabs(next[a]));
    }
    if (norm <= 0) break;
    const float inv = 1.0f / norm;
    for (int c = 0; c < 4; ++c) axis[c] = next[c] * inv;
  }
  float len2 = 0;
  for (int c = 0; c < 4; ++c) len2 += axis[c] * axis[c];
  Endpoints ep{};
  if (len2 <= 1e-12f) {
    ep[0] = ep[1] = mean;
    return ep;
  }
  float tmin = std::numeric_limits<float>::max(), tmax = std::numeric_limits<float>::lowest();
  for (int i = 0; i < pts.count; ++i) {
    float t = 0;
    for (int c = 0; c < 4; ++c) t += (static_cast<float>(pts.v[i][c]) - mean[c]) * axis[c];
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  const float inv_len2 = 1.0f / len2;
  for (int c = 0; c < 4; ++c) {
    ep[0][c] = std::clamp(mean[c] + axis[c] * tmin * inv_len2, 0.0f, 255.0f);
    ep[1][c] = std::clamp(mean[c] + axis[c] * tmax * inv_len2, 0.0f, 255.0f);
  }
  return ep;
}

// Endpoints by least squares from the indices; false when every point has
// the same weight and the system has no unique answer.
bool least_squares_endpoints(const Points& pts, const SubsetFit& fit, int index_bits, Endpoints& ep) {
  const std::uint8_t* weights = bc7::weights_of(index_bits);
  float aa = 0, ab = 0, bb = 0;
  std::array<float, 4> ax{}, bx{};
  for (int i = 0; i < pts.count; ++i) {
    const float w = static_cast<float>(weights[fit.index[i]]) / 64.0f, u = 1.0f - w;
    aa += u * u;
    ab += u * w;
    bb += w * w;
    for (int c = 0; c < 4; ++c) {
      ax[c] += u * static_cast<float>(pts.v[i][c]);
      bx[c] += w * static_cast<float>(pts.v[i][c]);
    }
  }
  const float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-6f) return false;
  const float inv_det = 1.0f / det;
  for (int c = 0; c < 4; ++c) {
    ep[0][c] = std::clamp((bb * ax[c] - ab * bx[c]) * inv_det, 0.0f, 255.0f);
    ep[1][c] = std::clamp((aa * bx[c] - ab * ax[c]) * inv_det, 0.0f, 255.0f);
  }
  return true;
}

std::int64_t endpoint_error(const Endpoints& ep, int e, const EndpointLayout& layout, int pbit,
                            std::array<int, 4>& code) {
  const CodeTable& table = code_table();
  std::int64_t err = 0;
  for (int c = 0; c < layout.channels; ++c) {
    // ep ≥ 0, so truncating ep + 0.5 rounds it.
    const int x = static_cast<int>(std::clamp(ep[e][c], 0.0f, 255.0f) + 0.5f);
    const int bits = layout.bits[c] - 1;
    code[c] = table.nearest[bits][pbit + 1][x];
    const float d = static_cast<float>(table.value[bits][pbit + 1][x]) - ep[e][c];
    err += static_cast<std::int64_t>(d * d * 16.0f);
  }
  return err;
}

void quantize(const Endpoints& ep, const EndpointLayout& layout, SubsetFit& fit) {
  if (layout.pbits == 0) {
    for (int e = 0; e < 2; ++e) endpoint_error(ep, e, layout, -1, fit.code[e]);
    fit.pbit = {-1, -1};
  } else if (layout.pbits == 1) {
    for (int e = 0; e < 2; ++e) {
      std::array<int, 4> c0{}, c1{};
      const std::int64_t e0 = endpoint_error(ep, e, layout, 0, c0), e1 = endpoint_error(ep, e, layout, 1, c1);
      fit.pbit[e] = e1 < e0 ? 1 : 0;
      fit.code[e] = e1 < e0 ? c1 : c0;
    }
  } else {
    std::array<std::array<int, 4>, 2> c0{}, c1{};
    const std::int64_t e0 = endpoint_error(ep, 0, layout, 0, c0[0]) + endpoint_error(ep, 1, layout, 0, c0[1]);
    const std::int64_t e1 = endpoint_error(ep, 0, layout, 1, c1[0]) + endpoint_error(ep, 1, layout, 1, c1[1]);
    const int p = e1 < e0 ? 1 : 0;
    fit.pbit = {p, p};
    fit.code = p ? c1 : c0;
  }
  for (int e = 0; e < 2; ++e) {
    for (int c = 0; c < layout.channels; ++c) fit.value[e][c] = dequantize(fit.code[e][c], layout.bits[c], fit.pbit[e]);
  }
}

// Each point's nearest palette entry, found around its projection on the
// endpoint line; returns the squared error. Unused channels are zero in the
// points and the endpoints alike, so they add nothing. Stops as soon as the
// error reaches `limit`: the caller has something at least as good already.
std::int64_t assign_indices(const Points& pts, const EndpointLayout& layout, SubsetFit& fit, std::int64_t limit) {
  const int levels = 1 << layout.index_bits;
  const std::uint8_t* weights = bc7::weights_of(layout.index_bits);
  // Squared distances in float are exact here: each term is at most 255² and
  // their sum far below 2²⁴. Float keeps the products in vector registers.
  std::array<std::array<float, 4>, 16> palette;
  for (int k = 0; k < levels; ++k) {
    for (int c = 0; c < 4; ++c) {
      palette[k][c] =
          static_cast<float>(((64 - weights[k]) * fit.value[0][c] + weights[k] * fit.value[1][c] + 32) >> 6);
    }
  }
  std::array<float, 4> origin, dir;
  float dd = 0;
  for (int c = 0; c < 4; ++c) {
    origin[c] = static_cast<float>(fit.value[0][c]);
    dir[c] = static_cast<float>(fit.value[1][c] - fit.value[0][c]);
    dd += dir[c] * dir[c];
  }
  // The weights are within one step of evenly spaced.
  const float top = static_cast<float>(levels - 1);
  const float scale = dd > 0 ? top / dd : 0.0f;
  std::int64_t total = 0;
  for (int i = 0; i < pts.count; ++i) {
    std::array<float, 4> v;
    for (int c = 0; c < 4; ++c) v[c] = static_cast<float>(pts.v[i][c]);
    float dot = 0;
    for (int c = 0; c < 4; ++c) dot += (v[c] - origin[c]) * dir[c];
    const int guess = static_cast<int>(std::clamp(dot * scale, 0.0f, top) + 0.5f);
    float best_err = std::numeric_limits<float>::max();
    int best_k = 0;
    const int first = std::max(0, guess - 1), last = std::min(levels - 1, guess + 1);
    for (int k = first; k <= last; ++k) {
      float err = 0;
      for (int c = 0; c < 4; ++c) {
        const float d = palette[k][c] - v[c];
        err += d * d;
      }
      if (err < best_err) best_err = err, best_k = k;
    }
    const int best = static_cast<int>(best_err);
    fit.index[i] = static_cast<std::uint8_t>(best_k);
    total += best;
    if (total >= limit) return total;
  }
  return total;
}

// A fit whose error comes out at `limit` or more is worthless to the caller;
// without refinement it is then left unfinished. Refined fits always finish,
// since a later pass may still come in under the limit.
// `start`, when given, is the points' principal endpoints worked out before.
SubsetFit fit_subset(const Points& pts, const EndpointLayout& layout, std::uint32_t refine,
                     std::int64_t limit = std::numeric_limits<std::int64_t>::max(), const Endpoints* start = nullptr) {
  Endpoints ep = start ? *start : principal_endpoints(pts);
  SubsetFit best;
  SubsetFit trial;
  const std::int64_t pass_limit = refine == 0 ? limit : std::numeric_limits<std::int64_t>::max();
  std::array<std::uint8_t, 16> last_index{};
  for (std::uint32_t pass = 0;; ++pass) {
    quantize(ep, layout, trial);
    trial.error = assign_indices(pts, layout, trial, pass_limit);
    if (trial.error < best.error) best = trial;
    if (best.error == 0 || pass >= refine) break;
    // The same indices give the same endpoints again: every further pass
    // would repeat this one.
    if (pass > 0 && std::equal(last_index.begin(), last_index.begin() + pts.count, trial.index.begin())) break;
    last_index = trial.index;
    if (!least_squares_endpoints(pts, trial, layout.index_bits, ep)) break;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Candidates and packing

struct Block {
  std::array<std::array<int, 4>, 16> px{};
};

struct Candidate {
  int mode = -1;
  int partition = 0;
  int rotation = 0;
  int index_selection = 0;
  std::array<SubsetFit, 3> subset{};
  // Modes 4 and 5: the scalar channel's own endpoints and indices.
  SubsetFit scalar{};
  std::int64_t error = std::numeric_limits<std::int64_t>::max();
};

EndpointLayout layout_of(const Bc7Mode& m) {
  EndpointLayout layout;
  layout.channels = m.alpha_bits ? 4 : 3;
  layout.bits = {m.color_bits, m.color_bits, m.color_bits, m.alpha_bits};
  layout.pbits = m.endpoint_pbits ? 1 : m.shared_pbits ? 2 : 0;
  layout.index_bits = m.index_bits;
  return layout;
}

// The principal endpoints of each subset of each partition. Modes 0 and 2
// share the three-subset partitions and modes 1 and 3 the two-subset ones,
// and none of them stores alpha, so their points and these endpoints agree.
struct PrincipalCache {
  std::array<std::array<Endpoints, 3>, 64> endpoints;
  std::uint64_t known = 0;
};

// Modes 0–3, 6 and 7 with one partition.
void try_partitioned(const Block& block, int mode, int partition, std::uint32_t refine, Candidate& best,
                     PrincipalCache* cache = nullptr) {
  const Bc7Mode& m = modes[mode];
  const EndpointLayout layout = layout_of(m);
  Candidate cand;
  cand.mode = mode;
  cand.partition = partition;
  cand.error = 0;
  std::array<Points, 3> pts;
  for (int s = 0; s < m.subsets; ++s) pts[s].channels = layout.channels;
  for (int i = 0; i < 16; ++i) {
    Points& p = pts[subset_of(m.subsets, partition, i)];
    p.v[p.count] = block.px[i];
    p.pixel[p.count++] = static_cast<std::uint8_t>(i);
    // Modes without alpha decode it as 255; the fit then sees no alpha.
    if (!m.alpha_bits) {
      cand.error += (255 - block.px[i][3]) * (255 - block.px[i][3]);
      p.v[p.count - 1][3] = 0;
    }
  }
  for (int s = 0; s < m.subsets && cand.error < best.error; ++s) {
    const Endpoints* start = nullptr;
    if (cache) {
      auto& ep = cache->endpoints[static_cast<std::size_t>(partition)];
      if (!(cache->known >> partition & 1)) {
        for (int t = 0; t < m.subsets; ++t) ep[t] = principal_endpoints(pts[t]);
        cache->known |= std::uint64_t{1} << partition;
      }
      start = &ep[s];
    }
    cand.subset[s] = fit_subset(pts[s], layout, refine, best.error - cand.error, start);
    cand.error += cand.subset[s].error;
  }
  if (cand.error >= best.error) return;
  // Indices back in pixel order.
  for (int s = 0; s < m.subsets; ++s) {
    std::array<std::uint8_t, 16> by_pixel{};
    for (int k = 0; k < pts[s].count; ++k) by_pixel[pts[s].pixel[k]] = cand.subset[s].index[k];
    cand.subset[s].index = by_pixel;
  }
  best = cand;
}

// Modes 4 and 5 with the given channel (3 alpha) as the separate scalar.
void try_rotated(const Block& block, int mode, int channel, int index_selection, std::uint32_t refine,
                 std::uint32_t refine_channel, Candidate& best) {
  const Bc7Mode& m = modes[mode];
  Points color, scalar;
  color.channels = 3;
  scalar.channels = 1;
  color.count = scalar.count = 16;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) color.v[i][c] = c == channel ? block.px[i][3] : block.px[i][c];
    scalar.v[i][0] = block.px[i][channel];
    color.pixel[i] = scalar.pixel[i] = static_cast<std::uint8_t>(i);
  }
  EndpointLayout color_layout, scalar_layout;
  color_layout.channels = 3;
  color_layout.bits = {m.color_bits, m.color_bits, m.color_bits, 0};
  color_layout.index_bits = index_selection ? m.index2_bits : m.index_bits;
  scalar_layout.channels = 1;
  scalar_layout.bits = {m.alpha_bits, 0, 0, 0};
  scalar_layout.index_bits = index_selection ? m.index_bits : m.index2_bits;
  Candidate cand;
  cand.mode = mode;
  cand.rotation = channel == 3 ? 0 : channel + 1;
  cand.index_selection = index_selection;
  cand.scalar = fit_subset(scalar, scalar_layout, refine_channel, best.error);
  if (cand.scalar.error >= best.error) return;
  cand.subset[0] = fit_subset(color, color_layout, refine, best.error - cand.scalar.error);
  cand.error = cand.subset[0].error + cand.scalar.error;
  if (cand.error < best.error) best = cand;
}

// The sums a subset's scatter is computed from, as integer lanes: count,
// the four channel sums and the ten distinct channel products (padded to 16).
// Sixteen pixels keep every lane well inside 32 bits.
using Moments = std::array<std::int32_t, 16>;

// The line-fit error of a subset estimated from its scatter: what is left
// after its principal axis, before any quantization.
float line_fit_error(const Moments& m) {
  if (m[0] < 2) return 0;
  const float n = static_cast<float>(m[0]);
  std::array<std::array<float, 4>, 4> cov;
  float trace = 0;
  for (int a = 0, k = 5; a < 4; ++a) {
    for (int b = a; b < 4; ++b, ++k) {
      cov[a][b] = cov[b][a] =
          static_cast<float>(m[k]) - static_cast<float>(m[1 + a]) * static_cast<float>(m[1 + b]) / n;
    }
    trace += cov[a][a];
  }
  // Power iteration scaled by the largest component, then the Rayleigh
  // quotient: no square root on this path.
  std::array<float, 4> axis{cov[0][0], cov[1][1], cov[2][2], cov[3][3]};
  std::array<float, 4> next{};
  for (int iter = 0; iter < 4; ++iter) {
    float norm = 0;
    for (int a = 0; a < 4; ++a) {
      next[a] = cov[a][0] * axis[0] + cov[a][1] * axis[1] + cov[a][2] * axis[2] + cov[a][3] * axis[3];
      norm = std::max(norm, std::fabs(next[a]));
    }
    if (norm <= 0) return 0;
    const float inv = 1.0f / norm;
    for (int a = 0; a < 4; ++a) axis[a] = next[a] * inv;
  }
  float num = 0, den = 0;
  for (int a = 0; a < 4; ++a) {
    next[a] = cov[a][0] * axis[0] + cov[a][1] * axis[1] + cov[a][2] * axis[2] + cov[a][3] * axis[3];
    num += axis[a] * next[a];
    den += axis[a] * axis[a];
  }
  return std::max(0.0f, trace - num / den);
}

// The first `count` partitions of two subsets, best estimate first (ties in
// partition order).
std::array<std::uint8_t, 64> ranked_partitions(const Block& block, std::uint32_t count) {
  std::array<Moments, 16> terms;
  Moments total{};
  for (int i = 0; i < 16; ++i) {
    const std::array<int, 4>& px = block.px[i];
    Moments& t = terms[i];
    t.fill(0);
    t[0] = 1;
    for (int a = 0, k = 5; a < 4; ++a) {
      t[1 + a] = px[a];
      for (int b = a; b < 4; ++b, ++k) t[k] = px[a] * px[b];
    }
    for (int l = 0; l < 16; ++l) total[l] += t[l];
  }
  std::array<float, 64> estimate;
  std::array<std::uint8_t, 64> order;
  for (int p = 0; p < 64; ++p) {
    Moments second{};
    const std::uint32_t bits = bc7::partitions2[p];
    for (int i = 0; i < 16; ++i) {
      const std::int32_t keep = -static_cast<std::int32_t>(bits >> i & 1);
      for (int l = 0; l < 16; ++l) second[l] += terms[i][l] & keep;
    }
    Moments first;
    for (int l = 0; l < 16; ++l) first[l] = total[l] - second[l];
    estimate[p] = line_fit_error(first) + line_fit_error(second);
    order[p] = static_cast<std::uint8_t>(p);
  }
  const auto middle = order.begin() + std::min<std::uint32_t>(count, 64);
  std::partial_sort(order.begin(), middle, order.end(), [&](std::uint8_t a, std::uint8_t b) {
    return estimate[a] < estimate[b] || (estimate[a] == estimate[b] && a < b);
  });
  return order;
}

// Fits each listed partition of the mode without refinement, then refines
// the one that came out best, which is kept where it beats `best`.
void search_partitions(const Block& block, int mode, const std::uint8_t* partitions, std::uint32_t count,
                       std::uint32_t refine, Candidate& best, PrincipalCache* cache = nullptr) {
  Candidate mode_best;
  for (std::uint32_t i = 0; i < count && mode_best.error > 0; ++i) {
    try_partitioned(block, mode, partitions[i], 0, mode_best, cache);
  }
  if (mode_best.mode < 0) return;
  if (refine > 0 && mode_best.error > 0) try_partitioned(block, mode, mode_best.partition, refine, mode_best, cache);
  if (mode_best.error < best.error) best = mode_best;
}

class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int b = 0; b < bits; ++b, ++pos_) {
      if (value >> b & 1) bytes_[pos_ / 8] |= static_cast<std::uint8_t>(1 << (pos_ % 8));
    }
  }
  int position() const { return pos_; }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 16> bytes_{};
  int pos_ = 0;
};

// Swaps a subset's endpoints where its anchor's index has the top bit set,
// so that the stored anchor index fits in one bit less.
void fix_anchor(SubsetFit& fit, int index_bits, int anchor, const std::array<bool, 16>& member) {
  const int top = 1 << (index_bits - 1);
  if (fit.index[anchor] < top) return;
  std::swap(fit.code[0], fit.code[1]);
  std::swap(fit.pbit[0], fit.pbit[1]);
  const int max = (1 << index_bits) - 1;
  for (int i = 0; i < 16; ++i) {
    if (member[i]) fit.index[i] = static_cast<std::uint8_t>(max - fit.index[i]);
  }
}

void pack(Candidate cand, std::uint8_t* out) {
  const Bc7Mode& m = modes[cand.mode];
  BitWriter w;
  w.put(1u << cand.mode, cand.mode + 1);
  w.put(static_cast<std::uint32_t>(cand.partition), m.partition_bits);
  w.put(static_cast<std::uint32_t>(cand.rotation), m.rotation_bits);
  w.put(static_cast<std::uint32_t>(cand.index_selection), m.index_selection_bits);
  std::array<bool, 16> all;
  all.fill(true);
  if (m.subsets == 1 && m.rotation_bits) {
    const int cbits = cand.index_selection ? m.index2_bits : m.index_bits;
    const int sbits = cand.index_selection ? m.index_bits : m.index2_bits;
    fix_anchor(cand.subset[0], cbits, 0, all);
    fix_anchor(cand.scalar, sbits, 0, all);
    for (int c = 0; c < 3; ++c) {
      for (int e = 0; e < 2; ++e) w.put(static_cast<std::uint32_t>(cand.subset[0].code[e][c]), m.color_bits);
    }
    for (int e = 0; e < 2; ++e) w.put(static_cast<std::uint32_t>(cand.scalar.code[e][0]), m.alpha_bits);
    const SubsetFit& first = cand.index_selection ? cand.scalar : cand.subset[0];
    const SubsetFit& second = cand.index_selection ? cand.subset[0] : cand.scalar;
    for (int i = 0; i < 16; ++i) w.put(first.index[i], m.index_bits - (i == 0 ? 1 : 0));
    for (int i = 0; i < 16; ++i) w.put(second.index[i], m.index2_bits - (i == 0 ? 1 : 0));
  } else {
    std::array<int, 3> anchor{};
    for (int s = 0; s < m.subsets; ++s) {
      anchor[s] = anchor_of(m.subsets, cand.partition, s);
      std::array<bool, 16> member{};
      for (int i = 0; i < 16; ++i) member[i] = subset_of(m.subsets, cand.partition, i) == s;
      fix_anchor(cand.subset[s], m.index_bits, anchor[s], member);
    }
    const int channels = m.alpha_bits ? 4 : 3;
    for (int c = 0; c < channels; ++c) {
      for (int s = 0; s < m.subsets; ++s) {
        for (int e = 0; e < 2; ++e) {
          w.put(static_cast<std::uint32_t>(cand.subset[s].code[e][c]), c == 3 ? m.alpha_bits : m.color_bits);
        }
      }
    }
    for (int s = 0; s < m.subsets; ++s) {
      if (m.endpoint_pbits) {
        w.put(static_cast<std::uint32_t>(cand.subset[s].pbit[0]), 1);
        w.put(static_cast<std::uint32_t>(cand.subset[s].pbit[1]), 1);
      } else if (m.shared_pbits) {
        w.put(static_cast<std::uint32_t>(cand.subset[s].pbit[0]), 1);
      }
    }
    for (int i = 0; i < 16; ++i) {
      const int s = subset_of(m.subsets, cand.partition, i);
      w.put(cand.subset[s].index[i], m.index_bits - (i == anchor[s] ? 1 : 0));
    }
  }
  KYR_CHECK(w.position() == 128, "bc7 block is 128 bits");
  std::memcpy(out, w.bytes().data(), 16);
}

}  // namespace

const Bc7Preset& bc7_preset(Bc7Quality quality, bool alpha) {
  static constexpr std::array<Bc7Preset, 6> presets{{
      // Fast, opaque and with alpha.
      {{2, 2, 2, 1, 2, 2, 2, 0}, {0, 1, 0, 1}, 1, 12, 4, 0, 0, 0, 3},
      {{2, 1, 2, 1, 2, 2, 2, 2}, {0, 1, 1, 1}, 1, 4, 4, 8, 3, 2, 4},
      // Normal.
      {{2, 2, 2, 2, 2, 2, 2, 0}, {1, 1, 1, 1}, 1, 12, 8, 0, 0, 2, 3},
      {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 1, 1}, 1, 12, 8, 8, 0, 2, 4},
      // Best.
      {{4, 4, 4, 4, 4, 4, 4, 0}, {1, 1, 1, 1}, 0, 64, 64, 0, 0, 4, 3},
      {{4, 4, 4, 4, 4, 4, 4, 4}, {1, 1, 1, 1}, 0, 64, 64, 64, 0, 4, 4},
  }};
  const int level = quality == Bc7Quality::Normal ? 1 : quality == Bc7Quality::Best ? 2 : 0;
  return presets[static_cast<std::size_t>(level * 2 + (alpha ? 1 : 0))];
}

void encode_bc4_block(const std::uint8_t* values, std::uint8_t* out) {
  int lo = 255, hi = 0, lo6 = 255, hi6 = 0;
  for (int i = 0; i < 16; ++i) {
    lo = std::min<int>(lo, values[i]);
    hi = std::max<int>(hi, values[i]);
    if (values[i] != 0 && values[i] != 255) {
      lo6 = std::min<int>(lo6, values[i]);
      hi6 = std::max<int>(hi6, values[i]);
    }
  }
  int best_e0 = lo, best_e1 = lo;
  std::array<std::uint8_t, 16> best_idx{}, idx{};
  int best = bc4_indices(values, lo, lo, best_idx.data());
  const auto consider = [&](int e0, int e1) {
    if (e0 < 0 || e1 < 0 || e0 > 255 || e1 > 255 || best == 0) return;
    const int err = bc4_indices(values, e0, e1, idx.data());
    if (err < best) best = err, best_e0 = e0, best_e1 = e1, best_idx = idx;
  };
  // Eight interpolated values between the extremes (e0 > e1), nudged by one.
  for (int dh = -1; dh <= 1; ++dh) {
    for (int dl = -1; dl <= 1; ++dl) {
      if (hi + dh > lo + dl) consider(hi + dh, lo + dl);
    }
  }
  // Six values between the extremes other than 0 and 255, which are exact.
  if (lo6 > hi6) lo6 = hi6 = lo;
  for (int dl = -1; dl <= 1; ++dl) {
    for (int dh = -1; dh <= 1; ++dh) {
      if (lo6 + dl <= hi6 + dh) consider(lo6 + dl, hi6 + dh);
    }
  }
  out[0] = static_cast<std::uint8_t>(best_e0);
  out[1] = static_cast<std::uint8_t>(best_e1);
  std::uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= std::uint64_t{best_idx[i]} << (3 * i);
  for (int b = 0; b < 6; ++b) out[2 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

void encode_bc7_block(const std::uint8_t* rgba, const Bc7Preset& preset, std::uint8_t* out) {
  Block block;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) block.px[i][c] = rgba[i * 4 + c];
  }
  Candidate best;
  const auto& refine = preset.refine_iterations;
  // Mode 6 first: its 8-bit endpoints make a block of one colour exact at once.
  if (preset.mode_selection[3]) {
    try_partitioned(block, 6, 0, refine[6], best);
  }
  if (best.error > 0 && preset.mode_selection[2]) {
    for (std::uint32_t ch = preset.mode45_channel0; ch < preset.channels && best.error > 0; ++ch) {
      const int channel = static_cast<int>(ch);
      try_rotated(block, 4, channel, 0, refine[4], preset.refine_iterations_channel, best);
      try_rotated(block, 4, channel, 1, refine[4], preset.refine_iterations_channel, best);
      try_rotated(block, 5, channel, 0, refine[5], preset.refine_iterations_channel, best);
    }
  }
  static constexpr std::array<std::uint8_t, 64> in_order = [] {
    std::array<std::uint8_t, 64> list{};
    for (int p = 0; p < 64; ++p) list[p] = static_cast<std::uint8_t>(p);
    return list;
  }();
  const std::uint32_t thresholds[3] = {
      std::min<std::uint32_t>(preset.fast_skip_threshold_mode1, 64),
      std::min<std::uint32_t>(preset.fast_skip_threshold_mode3, 64),
      preset.channels == 4 ? std::min<std::uint32_t>(preset.fast_skip_threshold_mode7, 64) : 0};
  if (best.error > 0 && preset.mode_selection[1] && (thresholds[0] || thresholds[1] || thresholds[2])) {
    const std::array<std::uint8_t, 64> order =
        ranked_partitions(block, std::max({thresholds[0], thresholds[1], thresholds[2]}));
    PrincipalCache two;
    search_partitions(block, 1, order.data(), thresholds[0], refine[1], best, &two);
    if (best.error > 0) search_partitions(block, 3, order.data(), thresholds[1], refine[3], best, &two);
    if (best.error > 0) search_partitions(block, 7, order.data(), thresholds[2], refine[7], best);
  }
  if (best.error > 0 && preset.mode_selection[0]) {
    PrincipalCache three;
    search_partitions(block, 0, in_order.data(), 16, refine[0], best, &three);
    if (best.error > 0 && !preset.skip_mode2) {
      search_partitions(block, 2, in_order.data(), 64, refine[2], best, &three);
    }
  }
  if (best.mode < 0) {
    // No mode group selected: mode 6 always has an answer.
    try_partitioned(block, 6, 0, refine[6], best);
  }
  pack(best, out);
}

void encode_whole_blocks(BcFormat format, const std::uint8_t* rgba, std::span<std::uint8_t> out, std::uint32_t width,
                         std::uint32_t height, std::size_t stride, const Bc7Preset* preset) {
  KYR_CHECK(width % 4 == 0 && height % 4 == 0, "whole-block encoder takes sides that are multiples of 4");
  KYR_CHECK(format == BcFormat::Bc4 || format == BcFormat::Bc5 || format == BcFormat::Bc7,
            "whole-block encoder takes bc4, bc5 or bc7");
  KYR_CHECK(format != BcFormat::Bc7 || preset != nullptr, "bc7 needs a preset");
  const std::uint32_t bx = width / 4, by = height / 4;
  const std::size_t block_size = bc_block_size(format);
  KYR_CHECK(out.size() >= std::size_t{bx} * by * block_size, "block output too small");
  kyr_core::parallel_rows(by, 1, [&](std::uint32_t begin, std::uint32_t end) {
    std::array<std::uint8_t, 64> pixels{};
    std::array<std::uint8_t, 16> channel{};
    for (std::uint32_t row = begin; row < end; ++row) {
      for (std::uint32_t col = 0; col < bx; ++col) {
        for (std::uint32_t y = 0; y < 4; ++y) {
          std::memcpy(&pixels[y * 16], rgba + (std::size_t{row} * 4 + y) * stride + std::size_t{col} * 16, 16);
        }
        std::uint8_t* block = &out[(std::size_t{row} * bx + col) * block_size];
        if (format == BcFormat::Bc7) {
          encode_bc7_block(pixels.data(), *preset, block);
          continue;
        }
        for (int c = 0; c < (format == BcFormat::Bc5 ? 2 : 1); ++c) {
          for (int i = 0; i < 16; ++i) channel[i] = pixels[i * 4 + c];
          encode_bc4_block(channel.data(), block + 8 * c);
        }
      }
    }
  });
}

}  // namespace kyr_io
