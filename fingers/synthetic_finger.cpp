// Masters are grown the way ridges form in the skin: from noise, by filtering again and again
// with a band-pass filter tuned to the local ridge flow, so that ridges, their endings and
// forks come out of the flow field by themselves. The flow field is the pole model of cores and
// deltas, which gives the common pattern classes from a handful of singular points. The ridge
// period drifts over the fingertip, ridges are wider in some places than in others, and the
// skin carries creases, the odd scar and sweat pores. Impressions add what a capacitive sensor
// shows of real skin: uneven pressure, dry and wet patches, broken ridges, blur, noise, elastic
// distortion and the edge of the contact.
#include "fingers/synthetic_finger.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace wg_fingers {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// splitmix64: tiny, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t uiSeed) : m_uiState(uiSeed) {}
  uint64_t Next() {
    uint64_t z = (m_uiState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, 1).
  float Uniform() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
  float Range(float fLow, float fHigh) { return fLow + (fHigh - fLow) * Uniform(); }
  float Normal() {
    const float u = std::max(Uniform(), 1e-7f);
    return std::sqrt(-2.0f * std::log(u)) * std::cos(2.0f * kPi * Uniform());
  }

 private:
  uint64_t m_uiState;
};

uint64_t Mix(uint64_t a, uint64_t b) {
  return Random(a * 0x2545F4914F6CDD1Dull ^ b).Next();
}

float Smoothstep(float fLow, float fHigh, float x) {
  const float t = std::clamp((x - fLow) / (fHigh - fLow), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Smooth random values on a lattice of `fCell` pixels, in [0, 1).
float ValueNoise(uint64_t uiSeed, float x, float y, float fCell) {
  const float gx = x / fCell, gy = y / fCell;
  const float fx = std::floor(gx), fy = std::floor(gy);
  const auto at = [&](int64_t ix, int64_t iy) {
    return static_cast<float>(Mix(uiSeed, static_cast<uint64_t>(ix * 73856093 ^ iy * 19349663)) >>
                              40) *
           (1.0f / 16777216.0f);
  };
  const int64_t ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
  const float tx = Smoothstep(0, 1, gx - fx), ty = Smoothstep(0, 1, gy - fy);
  const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
  const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
  return top + (bottom - top) * ty;
}

struct SingularPoint {
  float fX, fY;
  bool bCore;
};

// Ridge direction (radians, modulo pi) at every master pixel.
std::vector<float> FlowField(const Master& master, Random& random) {
  const float cx = master.fCentreX, cy = master.fCentreY;
  std::vector<SingularPoint> points;
  const float jx = random.Range(-15, 15), jy = random.Range(-20, 12);
  switch (master.eClass) {
    case PatternClass::kArch:
      break;
    case PatternClass::kTentedArch:
      points = {{cx + jx, cy + jy - 10, true}, {cx + jx, cy + jy + random.Range(25, 40), false}};
      break;
    case PatternClass::kLeftLoop:
    case PatternClass::kRightLoop: {
      const float side = master.eClass == PatternClass::kLeftLoop ? 1.0f : -1.0f;
      points = {{cx + jx, cy + jy - 15, true},
                {cx + jx + side * random.Range(30, 85), cy + jy + random.Range(35, 75), false}};
      break;
    }
    case PatternClass::kWhorl: {
      const float spread = random.Range(4, 16);
      const float lean = random.Range(-10, 10);
      points = {{cx + jx - lean, cy + jy - spread, true},
                {cx + jx + lean, cy + jy + spread, true},
                {cx + jx - random.Range(50, 95), cy + jy + random.Range(45, 85), false},
                {cx + jx + random.Range(50, 95), cy + jy + random.Range(45, 85), false}};
      break;
    }
  }
  const float tilt = random.Range(-0.15f, 0.15f);
  // A gentle large-scale bend keeps two fingers of one class from sharing one flow.
  const float bendA = random.Range(-0.25f, 0.25f), bendF = random.Range(0.008f, 0.016f);
  const float bendP = random.Range(0, 2 * kPi);
  const float archHeight = random.Range(0.8f, 1.6f), archWidth = random.Range(45, 70);
  // No two fingers of a class share a flow: a slow random turn of up to about 0.6 radians.
  const uint64_t uiWander = random.Next();
  const float wander = random.Range(0.3f, 0.6f);
  std::vector<float> flow(kMasterSide * kMasterSide);
  for (int y = 0; y < kMasterSide; ++y) {
    for (int x = 0; x < kMasterSide; ++x) {
      float theta = tilt + bendA * std::sin(bendF * (x + y) + bendP) +
                    wander * (2 * ValueNoise(uiWander, x, y, 55) - 1);
      if (master.eClass == PatternClass::kArch) {
        const float du = (x - cx) / archWidth;
        const float fade = std::clamp((cy + 90 - y) / 140.0f, 0.0f, 1.0f);
        theta += std::atan(archHeight * 2 * du * std::exp(-du * du)) * fade;
      }
      for (const SingularPoint& p : points) {
        const float a = std::atan2(y - p.fY, x - p.fX);
        theta += p.bCore ? 0.5f * a : -0.5f * a;
      }
      flow[y * kMasterSide + x] = theta;
    }
  }
  return flow;
}

constexpr int kFlowBins = 24;
constexpr int kKernelRadius = 6;
constexpr int kKernelSide = 2 * kKernelRadius + 1;

using Kernel = std::array<float, kKernelSide * kKernelSide>;

// Zero-mean band-pass kernels across the ridges, longer along them than across, so that each
// pass both sharpens the period and carries ridges on along the flow.
using KernelSet = std::array<Kernel, kFlowBins>;

KernelSet GrowthKernels(float fPeriod) {
  KernelSet kernels{};
  const float sigmaAcross = 0.45f * fPeriod, sigmaAlong = 0.8f * fPeriod;
  for (int b = 0; b < kFlowBins; ++b) {
    const float theta = kPi * b / kFlowBins;
    const float c = std::cos(theta), s = std::sin(theta);
    Kernel& k = kernels[b];
    float sum = 0, weight = 0;
    std::array<float, kKernelSide * kKernelSide> envelope{};
    for (int v = -kKernelRadius; v <= kKernelRadius; ++v) {
      for (int u = -kKernelRadius; u <= kKernelRadius; ++u) {
        const float along = u * c + v * s, across = -u * s + v * c;
        const float e = std::exp(-0.5f * (along * along / (sigmaAlong * sigmaAlong) +
                                          across * across / (sigmaAcross * sigmaAcross)));
        const int i = (v + kKernelRadius) * kKernelSide + u + kKernelRadius;
        envelope[i] = e;
        k[i] = e * std::cos(2 * kPi * across / fPeriod);
        sum += k[i];
        weight += e;
      }
    }
    for (size_t i = 0; i < k.size(); ++i) k[i] -= sum / weight * envelope[i];
  }
  return kernels;
}

// ValueNoise over the window, with the lattice drawn once: the per-impression fields would
// otherwise cost four hashes a pixel each.
class WindowNoise {
 public:
  WindowNoise(uint64_t uiSeed, float fCell) : m_fCell(fCell) {
    m_iSide = static_cast<int>(kImageSide / fCell) + 2;
    Random random(uiSeed);
    m_values.resize(m_iSide * m_iSide);
    for (float& v : m_values) v = random.Uniform();
  }
  // In [0, 1).
  float At(int u, int v) const {
    const float gx = u / m_fCell, gy = v / m_fCell;
    const int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
    const float tx = Smoothstep(0, 1, gx - ix), ty = Smoothstep(0, 1, gy - iy);
    const float* r0 = &m_values[iy * m_iSide + ix];
    const float* r1 = r0 + m_iSide;
    const float top = r0[0] + (r0[1] - r0[0]) * tx, bottom = r1[0] + (r1[1] - r1[0]) * tx;
    return top + (bottom - top) * ty;
  }

 private:
  float m_fCell;
  int m_iSide = 0;
  std::vector<float> m_values;
};

// Pulls the ridge values towards valley along a band: a crease or a scar. The band follows a
// gently bent line through (fX, fY) at `fAngle`, `fLength` long, fading at its ends; `fWidth` is
// its half-width and `fDepth` how fully it interrupts the ridges (1: a clean gap).
struct Furrow {
  float fX, fY, fAngle, fBend, fLength, fWidth, fDepth;
  bool bRagged;
};

void CutFurrow(const Furrow& f, uint64_t uiSeed, std::vector<float>& ridges) {
  const float c = std::cos(f.fAngle), s = std::sin(f.fAngle);
  const float reach = f.fLength / 2 + 3 * f.fWidth;
  const int x0 = std::max(0, static_cast<int>(f.fX - reach)),
            x1 = std::min(kMasterSide - 1, static_cast<int>(f.fX + reach));
  const int y0 = std::max(0, static_cast<int>(f.fY - reach)),
            y1 = std::min(kMasterSide - 1, static_cast<int>(f.fY + reach));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const float along = (x - f.fX) * c + (y - f.fY) * s;
      const float across = -(x - f.fX) * s + (y - f.fY) * c - f.fBend * along * along;
      float width = f.fWidth;
      if (f.bRagged) width *= 0.6f + 0.8f * ValueNoise(uiSeed, x, y, 4);
      const float ends = Smoothstep(f.fLength / 2, f.fLength / 2 - 2 * f.fWidth, std::fabs(along));
      const float cut = f.fDepth * ends * std::exp(-across * across / (width * width));
      float& r = ridges[y * kMasterSide + x];
      r -= (r + 1) * cut;
    }
  }
}

// The skin's own marks: creases (long, thin, roughly across the finger; most fingers have a
// few), now and then a scar (short, wide, any direction, ragged), and sweat pores along the
// ridges (at 250 dpi a pore is about a pixel: a light dot on a ridge).
void MarkSkin(Master& master, Random& random) {
  std::vector<Furrow> furrows;
  const int creases = random.Uniform() < 0.25f ? 0 : 1 + static_cast<int>(random.Uniform() * 5);
  for (int i = 0; i < creases; ++i)
    furrows.push_back({master.fCentreX + random.Range(-1, 1) * master.fHalfWidth,
                       master.fCentreY + random.Range(-1, 1) * master.fHalfHeight,
                       random.Range(-0.6f, 0.6f) + (random.Uniform() < 0.2f ? kPi / 2 : 0),
                       random.Range(-0.004f, 0.004f), random.Range(4, 22) * kPixelsPerMm,
                       random.Range(0.6f, 1.5f), random.Range(0.5f, 1.0f), false});
  if (random.Uniform() < 0.15f)
    furrows.push_back({master.fCentreX + random.Range(-0.7f, 0.7f) * master.fHalfWidth,
                       master.fCentreY + random.Range(-0.7f, 0.7f) * master.fHalfHeight,
                       random.Range(0, kPi), random.Range(-0.02f, 0.02f),
                       random.Range(3, 8) * kPixelsPerMm, random.Range(1.5f, 3.0f), 1.0f, true});
  const uint64_t uiRagged = random.Next();
  for (const Furrow& f : furrows) CutFurrow(f, uiRagged, master.ridges);

  const int pores = kMasterSide * kMasterSide / 24;
  for (int i = 0; i < pores; ++i) {
    const float px = random.Range(1, kMasterSide - 2), py = random.Range(1, kMasterSide - 2);
    const float depth = random.Range(0.8f, 1.6f);
    if (master.ridges[static_cast<int>(py) * kMasterSide + static_cast<int>(px)] < 0.3f) continue;
    for (int y = static_cast<int>(py) - 1; y <= static_cast<int>(py) + 1; ++y) {
      for (int x = static_cast<int>(px) - 1; x <= static_cast<int>(px) + 1; ++x) {
        const float dx = x - px, dy = y - py;
        master.ridges[y * kMasterSide + x] -= depth * std::exp(-(dx * dx + dy * dy) / 0.5f);
      }
    }
  }
  for (float& r : master.ridges) r = std::max(r, -1.0f);
}

}  // namespace

PatternClass MasterClass(uint64_t uiSeed) {
  // Roughly the shares of the classes in the population: loops most, arches fewest.
  const float pick = Random(Mix(uiSeed, 0x636C617373000001ull)).Uniform();
  return pick < 0.06f   ? PatternClass::kArch
         : pick < 0.12f ? PatternClass::kTentedArch
         : pick < 0.45f ? PatternClass::kLeftLoop
         : pick < 0.75f ? PatternClass::kRightLoop
                        : PatternClass::kWhorl;
}

Master MakeMaster(uint64_t uiSeed) {
  Random random(Mix(uiSeed, 0x6D61737465720001ull));
  Master master;
  master.uiSeed = uiSeed;
  master.eClass = MasterClass(uiSeed);
  master.fPeriod = random.Range(0.39f, 0.49f) * kPixelsPerMm;
  master.fCentreX = kMasterSide / 2.0f + random.Range(-4, 4);
  master.fCentreY = kMasterSide / 2.0f + random.Range(-4, 4);
  // What of a fingertip lies flat on the sensor: about 14 to 17 mm across, 18 to 22 mm long.
  master.fHalfWidth = random.Range(7.0f, 8.5f) * kPixelsPerMm;
  master.fHalfHeight = random.Range(9.0f, 11.0f) * kPixelsPerMm;
  // Some people's fingers are drier or wetter than most, and one in five has worn ridges.
  master.fSkinMoisture = std::clamp(random.Normal() * 0.35f, -0.7f, 0.7f);
  master.fWear = random.Uniform() < 0.2f ? random.Range(0.3f, 1.0f) : 0.0f;

  const std::vector<float> flow = FlowField(master, random);
  std::vector<uint8_t> bins(flow.size());
  for (size_t i = 0; i < flow.size(); ++i) {
    float t = std::fmod(flow[i], kPi);
    if (t < 0) t += kPi;
    bins[i] = static_cast<uint8_t>(static_cast<int>(std::lround(t / kPi * kFlowBins)) % kFlowBins);
  }
  // The period drifts over the fingertip by up to 10 % either way, in steps the growth smooths.
  constexpr int kPeriodSteps = 5;
  std::array<KernelSet, kPeriodSteps> kernels;
  for (int k = 0; k < kPeriodSteps; ++k)
    kernels[k] = GrowthKernels(master.fPeriod * (0.9f + 0.2f * k / (kPeriodSteps - 1)));
  const uint64_t uiDrift = random.Next();
  for (int y = 0; y < kMasterSide; ++y) {
    for (int x = 0; x < kMasterSide; ++x) {
      const int step = static_cast<int>(ValueNoise(uiDrift, x, y, 70) * kPeriodSteps);
      bins[y * kMasterSide + x] +=
          static_cast<uint8_t>(kFlowBins * std::min(step, kPeriodSteps - 1));
    }
  }

  std::vector<float> field(flow.size()), next(flow.size());
  for (float& v : field) v = random.Range(-1, 1);
  constexpr int kPasses = 6;
  for (int pass = 0; pass < kPasses; ++pass) {
    double energy = 0;
    for (int y = 0; y < kMasterSide; ++y) {
      for (int x = 0; x < kMasterSide; ++x) {
        const uint8_t bin = bins[y * kMasterSide + x];
        const Kernel& k = kernels[bin / kFlowBins][bin % kFlowBins];
        float acc = 0;
        for (int v = -kKernelRadius; v <= kKernelRadius; ++v) {
          const int yy = std::clamp(y + v, 0, kMasterSide - 1);
          const float* row = &field[yy * kMasterSide];
          const float* krow = &k[(v + kKernelRadius) * kKernelSide + kKernelRadius];
          if (x >= kKernelRadius && x < kMasterSide - kKernelRadius) {
            for (int u = -kKernelRadius; u <= kKernelRadius; ++u) acc += krow[u] * row[x + u];
          } else {
            for (int u = -kKernelRadius; u <= kKernelRadius; ++u)
              acc += krow[u] * row[std::clamp(x + u, 0, kMasterSide - 1)];
          }
        }
        next[y * kMasterSide + x] = acc;
        energy += static_cast<double>(acc) * acc;
      }
    }
    // Saturating after each pass turns the band-passed noise into ridges of even strength.
    const float gain = 1.6f / static_cast<float>(std::sqrt(energy / next.size()) + 1e-9);
    for (size_t i = 0; i < next.size(); ++i) field[i] = std::clamp(next[i] * gain, -1.0f, 1.0f);
  }
  // Ridges are wider in some places than in others: the ridge edge moves with a slow field.
  // Worn ridges sink in small pieces, which the lighter or drier touches lose.
  const uint64_t uiWidth = random.Next(), uiWear = random.Next();
  for (int y = 0; y < kMasterSide; ++y) {
    for (int x = 0; x < kMasterSide; ++x) {
      float& r = field[y * kMasterSide + x];
      r += 0.5f * (ValueNoise(uiWidth, x, y, 30) - 0.5f);
      if (master.fWear > 0)
        r -= 1.4f * master.fWear * Smoothstep(0.45f, 0.75f, ValueNoise(uiWear, x, y, 3.5f));
      r = std::clamp(r, -1.0f, 1.0f);
    }
  }
  master.ridges = std::move(field);
  MarkSkin(master, random);
  return master;
}

ImpressionParams MakeImpressionParams(uint64_t uiSeed) {
  Random random(Mix(uiSeed, 0x696D707265737301ull));
  ImpressionParams p;
  const float radius = 4.5f * kPixelsPerMm * std::sqrt(random.Uniform());
  const float direction = random.Range(0, 2 * kPi);
  p.fOffsetX = radius * std::cos(direction);
  p.fOffsetY = radius * std::sin(direction);
  p.fRotation = std::clamp(random.Normal() * 10, -25.0f, 25.0f) * kPi / 180;
  p.fDistortion = random.Range(3, 12);
  for (float& phase : p.fDistortionPhase) phase = random.Range(0, 2 * kPi);
  p.fMoisture = std::clamp(random.Normal() * 0.5f, -0.9f, 0.9f);
  p.fNoise = random.Range(3, 14);
  p.fBackground = random.Range(140, 255);
  p.fContrast = std::min(random.Range(70, 230), p.fBackground - 5);
  if (random.Uniform() < 0.1f) {
    p.fContact = random.Range(0.45f, 0.8f);
    p.fContactAngle = random.Range(0, 2 * kPi);
  }
  p.fPressure = random.Range(0.8f, 1.05f);
  p.fUneven = random.Range(0.2f, 1.0f);
  p.fBlur = random.Range(0, 0.8f);
  p.uiNoiseSeed = random.Next();
  return p;
}

Image RenderImpression(const Master& master, const ImpressionParams& p) {
  Random noise(p.uiNoiseSeed);
  // Slow fields over the contact: where the finger presses harder, and where the skin is drier
  // or wetter than on the whole.
  const WindowNoise pressing(Mix(p.uiNoiseSeed, 1), 48), damp(Mix(p.uiNoiseSeed, 2), 22);
  // Where dry skin breaks its ridges.
  const WindowNoise cracks(Mix(p.uiNoiseSeed, 3), 3);
  const float c = std::cos(p.fRotation), s = std::sin(p.fRotation);
  const float half = (kImageSide - 1) / 2.0f;
  const float edge = half * std::numbers::sqrt2_v<float>;
  const float liftX = std::cos(p.fContactAngle), liftY = std::sin(p.fContactAngle);
  const float liftAt = 2 * p.fContact - 1;
  const float halfWidth = master.fHalfWidth * p.fPressure;
  const float halfHeight = master.fHalfHeight * p.fPressure;
  std::vector<float> grey(kImagePixels);
  for (int v = 0; v < kImageSide; ++v) {
    for (int u = 0; u < kImageSide; ++u) {
      const float pu = u - half, pv = v - half;
      // Skin stretches more the farther it is from the middle of the contact.
      const float reach = std::sqrt(pu * pu + pv * pv) / edge;
      const float dx = p.fDistortion * reach * std::sin(0.03f * pv + p.fDistortionPhase[0]) *
                       std::cos(0.025f * pu + p.fDistortionPhase[1]);
      const float dy = p.fDistortion * reach * std::sin(0.028f * pu + p.fDistortionPhase[2]) *
                       std::cos(0.021f * pv + p.fDistortionPhase[3]);
      const float mx = master.fCentreX + p.fOffsetX + c * (pu + dx) - s * (pv + dy);
      const float my = master.fCentreY + p.fOffsetY + s * (pu + dx) + c * (pv + dy);
      float contact = 0, ridge = 0;
      if (mx >= 0 && my >= 0 && mx < kMasterSide - 1 && my < kMasterSide - 1) {
        const float ex = (mx - master.fCentreX) / halfWidth;
        const float ey = (my - master.fCentreY) / halfHeight;
        contact = Smoothstep(1.0f, 0.75f, ex * ex + ey * ey);
        if (p.fContact < 1)
          contact *= Smoothstep(liftAt + 0.08f, liftAt - 0.08f, ex * liftX + ey * liftY);
        const int ix = static_cast<int>(mx), iy = static_cast<int>(my);
        const float fx = mx - ix, fy = my - iy;
        const float* r0 = &master.ridges[iy * kMasterSide + ix];
        const float* r1 = r0 + kMasterSide;
        ridge = (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
      }
      // Lighter pressure shows thinner, fainter ridges, as does the rim of the contact.
      const float pressure = contact * (1 - 0.6f * p.fUneven * pressing.At(u, v));
      const float moisture =
          std::clamp(p.fMoisture + master.fSkinMoisture +
                         1.2f * p.fUneven * (damp.At(u, v) - 0.5f) + 0.5f * (pressure - 0.8f),
                     -1.0f, 1.0f);
      // Dry skin loses ridge pieces; wet skin fills valleys. The threshold moves the ridge edge.
      float dark = 1 / (1 + std::exp(-5 * (ridge + 0.55f * moisture)));
      const float breaks = -moisture - 0.2f;
      if (breaks > 0)
        dark *= 1 - std::min(1.0f, 1.5f * breaks) * Smoothstep(0.5f, 0.75f, cracks.At(u, v));
      grey[v * kImageSide + u] = p.fBackground - p.fContrast * dark * pressure;
    }
  }
  // The sensor's blur (a 3 x 3 binomial filter, in part), its noise, and its lines of slightly
  // different gain.
  Image image{};
  for (int v = 0; v < kImageSide; ++v) {
    const float line = 0.3f * p.fNoise * noise.Normal();
    const int v0 = std::max(v - 1, 0), v2 = std::min(v + 1, kImageSide - 1);
    for (int u = 0; u < kImageSide; ++u) {
      const int u0 = std::max(u - 1, 0), u2 = std::min(u + 1, kImageSide - 1);
      const auto row = [&](int y) {
        const float* r = &grey[y * kImageSide];
        return r[u0] + 2 * r[u] + r[u2];
      };
      const float blurred = (row(v0) + 2 * row(v) + row(v2)) / 16;
      const float sharp = grey[v * kImageSide + u];
      const float value = sharp + p.fBlur * (blurred - sharp) + line + p.fNoise * noise.Normal();
      image[v * kImageSide + u] = static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l));
    }
  }
  return image;
}

uint64_t FingerSeed(uint64_t uiDatabaseSeed, uint32_t uiFinger) {
  return Mix(uiDatabaseSeed, 0x66696E6765720000ull + uiFinger);
}

Image MakeImpression(const Master& master, uint32_t uiImpression) {
  return RenderImpression(master, MakeImpressionParams(Mix(master.uiSeed, uiImpression)));
}

Bitmap ToMatcherBitmap(const Image& image, bool bMatchLevels) {
  Bitmap bitmap{};
  for (int row = 0; row < kImageSide; ++row) {
    uint8_t* out = &bitmap[(kBitmapBorder + kImageSide - 1 - row) * kBitmapSide + kBitmapBorder];
    for (int col = 0; col < kImageSide; ++col) {
      const uint8_t v = image[row * kImageSide + col];
      out[col] = bMatchLevels ? static_cast<uint8_t>(16 * (v > 231 ? 15 : (v + 8) >> 4)) : v;
    }
  }
  return bitmap;
}

// Moves the master of the seed to the front; false when none is kept. The lock is held.
bool MasterCache::ToFront(uint64_t uiSeed) {
  auto found = std::find_if(m_masters.begin(), m_masters.end(),
                            [&](const auto& master) { return master->uiSeed == uiSeed; });
  if (found == m_masters.end()) return false;
  std::rotate(m_masters.begin(), found, found + 1);
  return true;
}

std::shared_ptr<const Master> MasterCache::Find(uint64_t uiSeed) {
  std::lock_guard<std::mutex> guard(m_lock);
  return ToFront(uiSeed) ? m_masters.front() : nullptr;
}

std::shared_ptr<const Master> MasterCache::Get(uint64_t uiSeed) {
  if (auto kept = Find(uiSeed)) return kept;
  // Made outside the lock: a slow master must not hold up impressions of cached ones.
  auto master = std::make_shared<const Master>(MakeMaster(uiSeed));
  std::lock_guard<std::mutex> guard(m_lock);
  // Another caller may have made it meanwhile: every caller gets the same one.
  if (ToFront(uiSeed)) return m_masters.front();
  if (m_masters.size() == kKeptMasters) m_masters.pop_back();
  m_masters.insert(m_masters.begin(), std::move(master));
  return m_masters.front();
}

}  // namespace wg_fingers
