/*
 * Runs the matcher over a plan on worker threads, calling Settle before each build or comparison
 * on the same thread. EnrollAll builds each template once, times it, judges it by its two build
 * figures and derives its small form. ScoreAll groups comparisons by probe, so one thread converts
 * a probe once and scores it against all its templates in a row. It then averages the times of
 * first and later comparisons.
 */
#include "tools/wgeval/matching.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "tools/wgeval/parallel.h"

namespace wgeval {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float kGoodFirstFigure = 0.5f, kGoodSecondFigure = 0.3f;

float MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<float, std::milli>(Clock::now() - start).count();
}

// The settings the client library gives before every build (3) and every comparison (2).
void Settle(int32_t iMode) {
  bii_init(8);
  bii_setlim(30);
  bii_setcomp(iMode);
  bii_setout(0, 0);
  bii_setthresh(0);
}

}  // namespace

Enrollment EnrollAll(const Database& db, const Plan& plan, unsigned threads) {
  const size_t n = plan.templates.size();
  // Every vector holds one slot per template, so each thread writes only slot t and needs no lock.
  Enrollment e{std::vector<TemplateBytes>(n), std::vector<TemplateBytes>(n), std::vector<char>(n),
               std::vector<float>(n)};
  ParallelFor(n, threads, [&](size_t t) {
    const TemplateSource& source = plan.templates[t];
    std::vector<wg_fingers::Bitmap> bitmaps;
    for (size_t view : source.views)
      bitmaps.push_back(wg_fingers::ToMatcherBitmap(db.pictures[view].image, false));
    TemplateBytes& full = e.full[t];
    // Zeroed first so a failed build leaves a zero template.
    full.fill(0);
    float q1 = 0, q2 = 0;
    Settle(3);
    const Clock::time_point start = Clock::now();
    bool built = false;
    if (source.protocol == Protocol::kSingle) {
      built = bii_enroll(bitmaps[0].data(), full.data(), &q1, &q2, 8) == 0;
    } else {
      std::vector<const uint8_t*> views;
      for (const wg_fingers::Bitmap& bitmap : bitmaps) views.push_back(bitmap.data());
      built = bii_enroll_views(views.data(), static_cast<int32_t>(views.size()), full.data(), &q1,
                               &q2) > 0;
    }
    e.buildMs[t] = MillisecondsSince(start);
    // Both figures must be strictly above their bounds: q1 of exactly 0.5 is not good.
    e.good[t] = built && q1 > kGoodFirstFigure && q2 > kGoodSecondFigure;
    e.small[t] = full;
    e.small[t][BII_TEMPLATE_FORM_OFFSET] = BII_SMALL_TEMPLATE_FORM;
    std::fill(e.small[t].begin() + BII_SMALL_TEMPLATE_SIZE, e.small[t].end(), 0);
  });
  return e;
}

Scoring ScoreAll(const Database& db, const Plan& plan, const std::vector<TemplateBytes>& templates,
                 unsigned threads) {
  const size_t n = plan.comparisons.size();
  // The comparisons grouped by probe: the matcher keeps the last probe's features per thread.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Stable, so a probe's comparisons keep their plan order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return plan.comparisons[a].probe < plan.comparisons[b].probe;
  });
  std::vector<size_t> groups;  // where each probe's comparisons begin in `order`
  // Probes 4, 4, 7 in sorted order give groups 0 and 2, then the end mark 3.
  for (size_t i = 0; i < n; ++i)
    if (i == 0 || plan.comparisons[order[i]].probe != plan.comparisons[order[i - 1]].probe)
      groups.push_back(i);
  groups.push_back(n);

  Scoring scoring;
  scoring.scores.assign(n, 0);
  std::vector<float> ms(n);
  // One task per distinct probe; with no comparisons, groups holds only 0 and nothing runs.
  ParallelFor(groups.size() - 1, threads, [&](size_t g) {
    const wg_fingers::Bitmap probe = wg_fingers::ToMatcherBitmap(
        db.pictures[plan.comparisons[order[groups[g]]].probe].image, true);
    for (size_t i = groups[g]; i < groups[g + 1]; ++i) {
      const size_t c = order[i];
      float q = 0, paired = 0, score = 0;
      Settle(2);
      const Clock::time_point start = Clock::now();
      bii_verify(probe.data(), templates[plan.comparisons[c].templ].data(), &q, &paired, &score, 8);
      ms[c] = MillisecondsSince(start);
      scoring.scores[c] = score;
    }
  });
  double first = 0, further = 0;
  for (size_t g = 0; g + 1 < groups.size(); ++g) {
    first += ms[order[groups[g]]];
    for (size_t i = groups[g] + 1; i < groups[g + 1]; ++i) further += ms[order[i]];
  }
  const size_t groupCount = groups.size() - 1;
  if (groupCount > 0) scoring.fFirstMs = first / groupCount;
  // With every probe compared once, n equals groupCount and fFurtherMs stays 0.
  if (n > groupCount) scoring.fFurtherMs = further / (n - groupCount);
  return scoring;
}

}  // namespace wgeval
