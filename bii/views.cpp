/*
 * Picks which of a finger's views go into a template of several views, and in what order. Each
 * view is described once into cylinders and ridge bits, and every pair of views is compared and
 * scored. The view with the highest sum of scores against all the others leads. The others that
 * reach kMinAgreement against it follow, best first, up to kMaxViews, and their indices into the
 * input are returned.
 */
#include "bii/views.h"

#include <algorithm>

#include "bii/describe.h"
#include "bii/pair.h"
#include "bii/ridges.h"
#include "bii/score.h"
#include "bii/template_layout.h"

namespace bii {
namespace {

// Views whose comparison with the first scores below this are left out.
constexpr float kMinAgreement = 0.7f;
constexpr int kRotationLimit = 30;

}  // namespace

std::vector<int> ChooseViews(const std::vector<Features>& views) {
  const int n = static_cast<int>(views.size());
  if (n == 0) return {};
  // Cylinders and ridge bits are made once for each view and shared by all of its pairings.
  std::vector<std::vector<Cylinder>> cylinders(n);
  std::vector<RidgeBits> ridges(n);
  for (int i = 0; i < n; ++i) {
    Describe(views[i], cylinders[i]);
    ToBits(views[i], ridges[i]);
  }
  // Every view against every other, once.
  std::vector<std::vector<float>> score(n, std::vector<float>(n, 0));
  std::vector<float> agreement(n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      // Each pair is compared once, with j's ridges given and i's not, and that score stands for
      // both orders.
      score[i][j] = score[j][i] = Score(
          Pair({&views[i], &cylinders[i]}, {&views[j], &cylinders[j], &ridges[j]}, kRotationLimit));
      agreement[i] += score[i][j];
      agreement[j] += score[i][j];
    }
  // max_element takes the lowest index on a tie, so with a single view the result is just {0}.
  const int first =
      static_cast<int>(std::max_element(agreement.begin(), agreement.end()) - agreement.begin());
  std::vector<int> kept;
  for (int j = 0; j < n; ++j)
    if (j != first && score[first][j] >= kMinAgreement) kept.push_back(j);
  // The sort is stable, so views with equal scores keep their input order.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](int a, int b) { return score[first][a] > score[first][b]; });
  kept.insert(kept.begin(), first);
  // The cut counts the leading view, matching the views form's limit.
  if (kept.size() > static_cast<size_t>(kMaxViews)) kept.resize(kMaxViews);
  return kept;
}

}  // namespace bii
