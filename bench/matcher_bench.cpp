// bii_enroll and bii_verify with the setting calls the client library makes before each, on
// impressions of the synthetic standard database and, when the real sample sets lie beside the
// checkout, on real prints; and the cost of making an impression, which the server stand-in pays
// for every simulated touch. Run with --benchmark_repetitions=N for medians.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bii/bii_dll.h"
#include "fingers/picture_file.h"
#include "fingers/synthetic_finger.h"

namespace {

using Template = std::array<uint8_t, BII_TEMPLATE_MAX_SIZE>;
constexpr int kFingers = 8;

struct Pairs {
  std::vector<wg_fingers::Bitmap> references, probes;
  std::vector<Template> templates, small;
  Pairs() {
    for (int f = 0; f < kFingers; ++f) {
      const wg_fingers::Master m = wg_fingers::MakeMaster(wg_fingers::FingerSeed(1, f));
      references.push_back(wg_fingers::ToMatcherBitmap(wg_fingers::MakeImpression(m, 0), false));
      probes.push_back(wg_fingers::ToMatcherBitmap(wg_fingers::MakeImpression(m, 1), true));
      Template t{};
      float q1 = 0, q2 = 0;
      bii_enroll(references.back().data(), t.data(), &q1, &q2, 8);
      templates.push_back(t);
      t[BII_TEMPLATE_FORM_OFFSET] = BII_SMALL_TEMPLATE_FORM;
      std::memset(t.data() + BII_SMALL_TEMPLATE_SIZE, 0, t.size() - BII_SMALL_TEMPLATE_SIZE);
      small.push_back(t);
    }
  }
};

const Pairs& Database() {
  static const Pairs pairs;
  return pairs;
}

void Settings(int32_t iMode) {
  bii_init(8);
  bii_setlim(30);
  bii_setcomp(iMode);
  bii_setout(0, 0);
  bii_setthresh(0);
}

void BM_Enroll(benchmark::State& state) {
  const Pairs& db = Database();
  Template t{};
  float q1 = 0, q2 = 0;
  size_t i = 0;
  for (auto _ : state) {
    Settings(3);
    bii_enroll(db.references[i++ % kFingers].data(), t.data(), &q1, &q2, 8);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Enroll);

void Verify(benchmark::State& state, const std::vector<Template>& templates) {
  const Pairs& db = Database();
  float q = 0, c = 0, s = 0;
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kFingers;
    Settings(2);
    bii_verify(db.probes[k].data(), templates[k].data(), &q, &c, &s, 8);
    benchmark::DoNotOptimize(s);
  }
}

void BM_VerifyFull(benchmark::State& state) {
  Verify(state, Database().templates);
}
BENCHMARK(BM_VerifyFull);

void BM_VerifySmall(benchmark::State& state) {
  Verify(state, Database().small);
}
BENCHMARK(BM_VerifySmall);

// Impressions 1 to 5 of the first fingers of a real set: the first of each is enrolled, the
// others are probes; and all five enrolled together, as the server's enrollment does.
constexpr int kRealFingers = 8;
constexpr int kRealImpressions = 5;
struct RealPrints {
  std::vector<std::vector<wg_fingers::Bitmap>> fingers;
  std::vector<Template> templates, fiveViewTemplates;
  std::string missing;
  RealPrints() {
    const std::string dir = std::string(WG_FINGERPRINTS) + "/fvc2002_db2_b/128/";
    for (int f = 0; f < kRealFingers; ++f) {
      fingers.emplace_back();
      for (int i = 1; i <= kRealImpressions; ++i) {
        const std::string path = dir + std::to_string(101 + f) + "_" + std::to_string(i) + ".pgm";
        std::string error;
        const auto picture = wg_fingers::ReadPicture(path, &error);
        if (!picture) {
          missing = "no real fingerprints at " + std::string(WG_FINGERPRINTS) + ": skipped";
          return;
        }
        fingers.back().push_back(wg_fingers::ToMatcherBitmap(*picture, i > 1));
      }
      Template t{};
      float q1 = 0, q2 = 0;
      bii_enroll(fingers.back()[0].data(), t.data(), &q1, &q2, 8);
      templates.push_back(t);
      std::array<const uint8_t*, kRealImpressions> images;
      for (int v = 0; v < kRealImpressions; ++v) images[v] = fingers.back()[v].data();
      bii_enroll_views(images.data(), kRealImpressions, t.data(), &q1, &q2);
      fiveViewTemplates.push_back(t);
    }
  }
};

// The real prints, or null with the benchmark skipped when they are not beside the checkout.
const RealPrints* RealOrSkip(benchmark::State& state) {
  static const RealPrints prints;
  if (!prints.missing.empty()) {
    state.SkipWithError(prints.missing.c_str());
    return nullptr;
  }
  return &prints;
}

void BM_EnrollReal(benchmark::State& state) {
  const RealPrints* prints = RealOrSkip(state);
  if (!prints) return;
  const RealPrints& real = *prints;
  Template t{};
  float q1 = 0, q2 = 0;
  size_t i = 0;
  for (auto _ : state) {
    Settings(3);
    bii_enroll(real.fingers[i++ % kRealFingers][0].data(), t.data(), &q1, &q2, 8);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_EnrollReal);

// Five views of a finger made into one template, as the server's enrollment does.
void BM_EnrollRealFiveViews(benchmark::State& state) {
  const RealPrints* prints = RealOrSkip(state);
  if (!prints) return;
  const RealPrints& real = *prints;
  Template t{};
  float q1 = 0, q2 = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& views = real.fingers[i++ % kRealFingers];
    std::array<const uint8_t*, kRealImpressions> images;
    for (int v = 0; v < kRealImpressions; ++v) images[v] = views[v].data();
    bii_enroll_views(images.data(), kRealImpressions, t.data(), &q1, &q2);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_EnrollRealFiveViews)->Unit(benchmark::kMillisecond);

// A new probe at every comparison: its features are taken each time.
void BM_VerifyReal(benchmark::State& state) {
  const RealPrints* prints = RealOrSkip(state);
  if (!prints) return;
  const RealPrints& real = *prints;
  float q = 0, c = 0, s = 0;
  size_t i = 0;
  for (auto _ : state) {
    const size_t f = i % kRealFingers, k = 1 + (i / kRealFingers) % (kRealImpressions - 1);
    ++i;
    Settings(2);
    bii_verify(real.fingers[f][k].data(), real.templates[f].data(), &q, &c, &s, 8);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_VerifyReal);

// One probe against every template, as in an identification: its features are kept.
void VerifyKeptProbe(benchmark::State& state, std::vector<Template> RealPrints::*templates) {
  const RealPrints* prints = RealOrSkip(state);
  if (!prints) return;
  const std::vector<Template>& against = prints->*templates;
  float q = 0, c = 0, s = 0;
  size_t i = 0;
  for (auto _ : state) {
    Settings(2);
    bii_verify(prints->fingers[0][1].data(), against[i++ % kRealFingers].data(), &q, &c, &s, 8);
    benchmark::DoNotOptimize(s);
  }
}

void BM_VerifyRealKeptProbe(benchmark::State& state) {
  VerifyKeptProbe(state, &RealPrints::templates);
}
BENCHMARK(BM_VerifyRealKeptProbe);

// The same against templates enrolled from five views.
void BM_VerifyRealFiveViewsKeptProbe(benchmark::State& state) {
  VerifyKeptProbe(state, &RealPrints::fiveViewTemplates);
}
BENCHMARK(BM_VerifyRealFiveViewsKeptProbe);

void BM_Impression(benchmark::State& state) {
  const wg_fingers::Master m = wg_fingers::MakeMaster(wg_fingers::FingerSeed(1, 0));
  uint32_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(wg_fingers::MakeImpression(m, k++));
}
BENCHMARK(BM_Impression);

void BM_Master(benchmark::State& state) {
  uint32_t f = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(wg_fingers::MakeMaster(wg_fingers::FingerSeed(9, f++)));
}
BENCHMARK(BM_Master)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
