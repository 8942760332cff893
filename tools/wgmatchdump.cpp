// wgmatchdump: what each stage of the matcher makes of a picture, as pictures to look at.
//   wgmatchdump PICTURE [PROBE] [--out DIR]
// For each picture, DIR/NAME-stages.ppm: the grey levels with the print found (the background
// tinted), the levels evened, the tuned filter's answer, and the ridges (grey) with their lines
// (black) and minutiae (red endings, blue forks, a green tick for the direction); the minutiae
// and the build figures are printed. With a probe, the template of the first picture is compared
// with it: the evidence and the score are printed, and DIR/overlay.ppm shows the template's
// ridges laid on the probe's (agreeing pixels green, disagreeing red).
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bii/bii_dll.h"
#include "bii/describe.h"
#include "bii/enhance.h"
#include "bii/extract.h"
#include "bii/pair.h"
#include "bii/ridges.h"
#include "bii/score.h"
#include "bii/template.h"
#include "fingers/picture_file.h"

namespace {

// Each picture pixel is drawn as a kZoom x kZoom block, so a panel is kSide * kZoom pixels on each
// side.
constexpr int kZoom = 3;

// A packed RGB buffer, black at first, with rows stored one after another. Panels stand side by
// side, and panel p begins at column p * kSide * kZoom.
struct Canvas {
  int iWidth, iHeight;
  std::vector<uint8_t> rgb;
  Canvas(int w, int h) : iWidth(w), iHeight(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
  // One pixel of the 128 x 128 panel `panel`, drawn kZoom times larger.
  void put(int panel, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // Points outside the panel are dropped. Minutia squares and ticks near an edge are then
    // clipped instead of spilling into the next panel or past the buffer.
    if (x < 0 || y < 0 || x >= bii::kSide || y >= bii::kSide) return;
    for (int dy = 0; dy < kZoom; ++dy)
      for (int dx = 0; dx < kZoom; ++dx) {
        // Example with kZoom 3: panel 1, x 2, y 0, dx 0, dy 0 lands at byte (kSide * 3 + 6) * 3 of
        // the first row.
        const size_t at = (static_cast<size_t>(y * kZoom + dy) * iWidth +
                           panel * bii::kSide * kZoom + x * kZoom + dx) *
                          3;
        rgb[at] = r;
        rgb[at + 1] = g;
        rgb[at + 2] = b;
      }
  }
  // Writes a binary PPM: the P6 header with width, height and 255, then the raw RGB bytes. The
  // file is closed even after a short write. The result is false when opening, writing or closing
  // fails.
  bool write(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", iWidth, iHeight);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
  }
};

uint8_t Level(float v) {
  return static_cast<uint8_t>(std::lround(std::fmin(255.0f, std::fmax(0.0f, 128 + 40 * v))));
}

// Only '/' counts as a directory separator, and only the last dot is cut: "in/a.b.pgm" gives
// "a.b".
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Runs Enhance, Thin and Extract in that order, each on the outputs before it, and leaves the
// minutiae in `features` for main's comparison. It returns false only when the picture cannot be
// written.
bool DumpStages(const std::string& path, const wg_fingers::Image& image, const std::string& dir,
                bii::Features& features) {
  const wg_fingers::Bitmap bitmap = wg_fingers::ToMatcherBitmap(image, false);
  auto enhanced = std::make_unique<bii::Enhanced>();
  bii::Enhance(bitmap.data(), *enhanced);
  auto skeleton = std::make_unique<bii::Skeleton>();
  bii::Thin(*enhanced, *skeleton);
  bii::Extract(*enhanced, *skeleton, features);
  // Four panels side by side: the grey levels, the evened levels, the filter's answer, and the
  // ridges with their minutiae.
  Canvas canvas(4 * bii::kSide * kZoom, bii::kSide * kZoom);
  for (int y = 0; y < bii::kSide; ++y)
    for (int x = 0; x < bii::kSide; ++x) {
      const int i = y * bii::kSide + x;
      // The foreground flags are kept per block, so pixel (x, y) reads block row y / kBlock and
      // block column x / kBlock of a row of kBlocks.
      const bool print = enhanced->foreground[(y / bii::kBlock) * bii::kBlocks + x / bii::kBlock];
      const uint8_t v = image[i];
      // Background pixels keep half their blue, so they look yellowish: level 200 gives (200, 200,
      // 100).
      canvas.put(0, x, y, v, v, print ? v : v / 2);
      canvas.put(1, x, y, Level(enhanced->image[i]), Level(enhanced->image[i]),
                 Level(enhanced->image[i]));
      canvas.put(2, x, y, Level(enhanced->filtered[i]), Level(enhanced->filtered[i]),
                 Level(enhanced->filtered[i]));
      // Skeleton pixels are tested first, so a line drawn over a ridge shows black rather than
      // grey.
      const uint8_t r = (*skeleton)[i] ? 0 : enhanced->ridges[i] ? 150 : 255;
      canvas.put(3, x, y, r, r, r);
    }
  std::printf("%s: clarity %.2f, richness %.2f, %d minutiae (x y direction-degrees kind quality)\n",
              path.c_str(), features.fClarity, features.fRichness, features.iCount);
  for (int k = 0; k < features.iCount; ++k) {
    const bii::Minutia& m = features.minutiae[k];
    std::printf("  %5.1f %5.1f %5.1f %-6s %.2f\n", m.fX, m.fY, m.fAngle * 180 / 3.14159265f,
                m.bFork ? "fork" : "ending", m.fQuality);
    // Draws only the outline of a 5 x 5 square, where |d| or |e| is 2, so the minutia's own pixel
    // stays visible. Endings are red (230, 0, 0) and forks blue (0, 120, 255).
    for (int d = -2; d <= 2; ++d)
      for (int e = -2; e <= 2; ++e)
        if (std::abs(d) == 2 || std::abs(e) == 2)
          canvas.put(3, static_cast<int>(m.fX) + d, static_cast<int>(m.fY) + e, m.bFork ? 0 : 230,
                     m.bFork ? 120 : 0, m.bFork ? 255 : 0);
    // The tick runs from 3 to 8 pixels along the direction, beginning outside the square's reach
    // of 2. At (10, 10) with angle 0 it covers x 13 to 18 on row 10.
    for (int t = 3; t < 9; ++t)
      canvas.put(3, static_cast<int>(m.fX + t * std::cos(m.fAngle)),
                 static_cast<int>(m.fY + t * std::sin(m.fAngle)), 0, 190, 0);
  }
  // The name comes from the base name, so two pictures sharing one overwrite the same file.
  const std::string out = dir + "/" + BaseName(path) + "-stages.ppm";
  if (!canvas.write(out)) {
    std::fprintf(stderr, "wgmatchdump: cannot write %s\n", out.c_str());
    return false;
  }
  std::printf("  stages: %s\n", out.c_str());
  return true;
}

}  // namespace

// An argument that begins with '-' other than "--out DIR", an empty argument, or "--out" given
// last clears the pictures and stops parsing, so usage is printed. The exit status is 2 for usage
// or an unreadable picture, 1 for a failed write and 0 otherwise.
int main(int argc, char** argv) {
  std::vector<std::string> pictures;
  std::string dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc)
      dir = argv[++i];
    else if (!arg.empty() && arg[0] != '-')
      pictures.push_back(arg);
    else
      pictures.clear(), i = argc;
  }
  if (pictures.empty() || pictures.size() > 2) {
    std::fprintf(stderr, "usage: wgmatchdump PICTURE [PROBE] [--out DIR]\n");
    return 2;
  }
  // One set of features for each picture, filled by DumpStages; every picture is dumped before any
  // comparison.
  std::vector<bii::Features> features(pictures.size());
  for (size_t k = 0; k < pictures.size(); ++k) {
    std::string error;
    const std::optional<wg_fingers::Image> image = wg_fingers::ReadPicture(pictures[k], &error);
    if (!image) {
      std::fprintf(stderr, "wgmatchdump: %s: %s\n", pictures[k].c_str(), error.c_str());
      return 2;
    }
    if (!DumpStages(pictures[k], *image, dir, features[k])) return 1;
  }
  if (pictures.size() == 1) return 0;
  // The first picture as a stored template would give it back, the second as the probe.
  std::vector<uint8_t> bytes(BII_TEMPLATE_MAX_SIZE);
  std::vector<bii::Features> views;
  bii::WriteTemplate(features[0], bytes.data());
  // The comparison reads views[0], so ReadTemplate must give back at least one view.
  bii::ReadTemplate(bytes.data(), views);
  const bii::Features& reference = views[0];
  std::vector<bii::Cylinder> referenceCylinders, probeCylinders;
  bii::Describe(reference, referenceCylinders);
  bii::Describe(features[1], probeCylinders);
  // Each side goes to Pair with its features and the cylinders Describe built for it. The evidence
  // that comes back carries the motion, the pair counts and the flow and ridge agreements printed
  // below.
  bii::Evidence e =
      bii::Pair({&reference, &referenceCylinders}, {&features[1], &probeCylinders}, 30);
  // The turn is converted from radians to degrees.
  std::printf("motion: turn %.1f degrees, shift %.1f %.1f\n", e.motion.fTurn * 180 / 3.14159265f,
              e.motion.fDx, e.motion.fDy);
  std::printf("minutiae: %d paired (weight %.2f) of %d and %d in common; best likenesses %.2f\n",
              e.iPairs, e.fPairWeight, e.iTemplateCommon, e.iProbeCommon, e.fLocal);
  std::printf("flow agreement %.2f over %d blocks; ridge agreement %.3f over %d pixels\n", e.fFlow,
              e.iFlowBlocks, e.fRidges, e.iRidgePixels);
  std::printf("odds %.2f, score %.3f\n", bii::Odds(e), bii::Score(e));
  bii::RidgeBits probe, laid;
  bii::ToBits(features[1], probe);
  // Starts as a copy of the template's features; only its ridge map is then replaced.
  bii::Features moved = reference;
  for (int y = 0; y < bii::kSide; ++y)
    for (int x = 0; x < bii::kSide; ++x) {
      float tx, ty;
      // Each probe pixel takes the template value at the point Invert gives for it under the
      // motion, rounded to the nearest pixel. Points outside the template become kUnknown. Because
      // the sampling goes from each probe pixel, every pixel gets exactly one value and no holes
      // appear.
      bii::Invert(e.motion, static_cast<float>(x), static_cast<float>(y), tx, ty);
      const int ix = static_cast<int>(std::lround(tx)), iy = static_cast<int>(std::lround(ty));
      moved.ridges[y * bii::kSide + x] = ix < 0 || iy < 0 || ix >= bii::kSide || iy >= bii::kSide
                                             ? bii::kUnknown
                                             : reference.ridges[iy * bii::kSide + ix];
    }
  bii::ToBits(moved, laid);
  Canvas canvas(bii::kSide * kZoom, bii::kSide * kZoom);
  for (int y = 0; y < bii::kSide; ++y)
    for (int x = 0; x < bii::kSide; ++x) {
      // Bit x of row y tells whether the pixel is known and whether it is a ridge. Where both
      // sides are known, agreeing ridges are dark green, agreeing non-ridges light green and
      // disagreements red. Where only one side is known, its ridges are grey 90 and others grey
      // 200. Where neither is known, the pixel stays black.
      const bool pk = (probe.known[y] >> x) & 1, tk = (laid.known[y] >> x) & 1;
      const bool pr = (probe.ridge[y] >> x) & 1, tr = (laid.ridge[y] >> x) & 1;
      if (pk && tk)
        canvas.put(0, x, y, pr == tr ? 0 : 220, pr == tr ? (pr ? 120 : 220) : 40, 0);
      else if (pk || tk)
        canvas.put(0, x, y, (pk ? pr : tr) ? 90 : 200, (pk ? pr : tr) ? 90 : 200,
                   (pk ? pr : tr) ? 90 : 200);
    }
  // The file name is fixed, so each comparison overwrites the last overlay in DIR.
  const std::string out = dir + "/overlay.ppm";
  if (!canvas.write(out)) {
    std::fprintf(stderr, "wgmatchdump: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("overlay: %s\n", out.c_str());
  return 0;
}
