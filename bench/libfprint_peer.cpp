// libfprint's image matching (NBIS: mindtct finds the minutiae, bozorth3 scores them) as the
// matcher's peer: scores the comparisons of a pairs file through libfprint's virtual_image
// device, as a program using libfprint would see them. bench/matcher-peer.sh runs it between
// `wgeval --pairs` and `wgeval --peer`.
//   libfprint_peer [--jobs N] PAIRS SCORED
// PAIRS holds lines protocol,kind,template_set,probe_set,template,probe. A single template is
// one picture, enrolled from 5 times (libfprint's image devices enroll in 5 stages); a five
// template is five pictures joined by ';', one per stage. SCORED gets the same lines in the same
// order with the bozorth3 score appended: 0 when the template failed to enroll or libfprint found
// no minutiae in the probe (counted on stderr).
//
// Every picture is taken from the kit's 250 dpi to the 500 dpi NBIS assumes by a 2x bilinear
// upscale, as libfprint's low-resolution drivers do; libfprint itself never rescales what the
// virtual device receives.
//
// libfprint turns a device off after about three minutes of continuous use (a simulated hot
// sensor), and closing and reopening it does not cool it: the work is done by worker processes,
// N at a time, each with a device of its own on which it starts no new work after
// kWorkerSeconds. Every template is enrolled once (first phase) and kept as a serialized print;
// then each probe picture is identified against all the templates it is compared with (second
// phase), so mindtct reads a probe once, and again only after each match (where libfprint stops),
// instead of once per pair.
#include <fprint.h>
#include <glib/gstdio.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kEnrollStages = 5;
// Claims no new work after this long: the device refuses work at about 180 s.
constexpr double kWorkerSeconds = 120;
// One enrollment or identification takes well under a second; a stalled one is a fault.
constexpr guint kOperationTimeoutSeconds = 60;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Picture {
  int iWidth = 0, iHeight = 0;
  std::vector<uint8_t> grey;
};

// 8-bit binary PGM.
bool ReadPgm(const std::string& path, Picture& picture, std::string* pError) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *pError = path + ": cannot be read";
    return false;
  }
  std::string magic;
  int fields[3] = {0, 0, 0};
  in >> magic;
  for (int& field : fields) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> field;
  }
  if (!in || magic != "P5" || fields[0] <= 0 || fields[1] <= 0 || fields[2] <= 0 ||
      fields[2] > 255) {
    *pError = path + ": not an 8-bit binary PGM";
    return false;
  }
  in.get();
  picture.iWidth = fields[0];
  picture.iHeight = fields[1];
  picture.grey.resize(static_cast<size_t>(picture.iWidth) * picture.iHeight);
  if (!in.read(reinterpret_cast<char*>(picture.grey.data()),
               static_cast<std::streamsize>(picture.grey.size()))) {
    *pError = path + ": shorter than its header says";
    return false;
  }
  return true;
}

// Bilinear 2x with the pixel centres aligned (libfprint's own resize for its low-resolution
// drivers): each new pixel lies a quarter of an old pixel from the centre of the one it falls
// in, towards a neighbour, so it weighs them 3/4 and 1/4 in each direction. Edge pixels repeat.
Picture Upscale2x(const Picture& in) {
  Picture out;
  out.iWidth = 2 * in.iWidth;
  out.iHeight = 2 * in.iHeight;
  out.grey.resize(static_cast<size_t>(out.iWidth) * out.iHeight);
  const auto at = [&in](int x, int y) {
    return int{in.grey[static_cast<size_t>(y) * in.iWidth + x]};
  };
  for (int y = 0; y < out.iHeight; ++y) {
    const int sy = y / 2, ny = std::clamp(y % 2 ? sy + 1 : sy - 1, 0, in.iHeight - 1);
    for (int x = 0; x < out.iWidth; ++x) {
      const int sx = x / 2, nx = std::clamp(x % 2 ? sx + 1 : sx - 1, 0, in.iWidth - 1);
      const int sum = 9 * at(sx, sy) + 3 * at(nx, sy) + 3 * at(sx, ny) + at(nx, ny);
      out.grey[static_cast<size_t>(y) * out.iWidth + x] = static_cast<uint8_t>((sum + 8) / 16);
    }
  }
  return out;
}

struct Pair {
  std::string line;
  size_t templ, probe;
};

struct Work {
  std::vector<Pair> pairs;
  std::vector<Picture> pictures;                // upscaled, one per distinct path
  std::vector<std::vector<size_t>> templates;   // pictures, one per enrollment stage
  std::vector<size_t> probes;                   // pictures
  std::vector<std::vector<size_t>> probePairs;  // per probe, its pairs in file order
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool ReadPairs(const std::string& path, Work& work, std::string* pError) {
  std::ifstream in(path);
  if (!in) {
    *pError = path + ": cannot be read";
    return false;
  }
  std::map<std::string, size_t> pictureIndex, templateIndex, probeIndex;
  const auto picture = [&](const std::string& file, size_t& index) {
    const auto [it, bNew] = pictureIndex.emplace(file, work.pictures.size());
    index = it->second;
    if (!bNew) return true;
    Picture p;
    if (!ReadPgm(file, p, pError)) return false;
    work.pictures.push_back(Upscale2x(p));
    return true;
  };
  std::string line;
  for (int iLine = 1; std::getline(in, line); ++iLine) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string> fields = Split(line, ',');
    const std::string where = path + ":" + std::to_string(iLine) + ": ";
    if (fields.size() != 6) {
      *pError = where + "not protocol,kind,template_set,probe_set,template,probe";
      return false;
    }
    std::vector<std::string> views = Split(fields[4], ';');
    if (fields[0] == "single" && views.size() == 1)
      views.assign(kEnrollStages, views[0]);
    else if (fields[0] != "five" || views.size() != kEnrollStages) {
      *pError = where + "a single template is one picture, a five template five";
      return false;
    }
    Pair pair{line, 0, 0};
    const auto [t, bNewTemplate] =
        templateIndex.emplace(fields[0] + "," + fields[4], work.templates.size());
    pair.templ = t->second;
    if (bNewTemplate) {
      work.templates.emplace_back(kEnrollStages);
      for (int s = 0; s < kEnrollStages; ++s)
        if (!picture(views[s], work.templates.back()[s])) return false;
    }
    const auto [p, bNewProbe] = probeIndex.emplace(fields[5], work.probes.size());
    pair.probe = p->second;
    if (bNewProbe) {
      work.probes.emplace_back();
      work.probePairs.emplace_back();
      if (!picture(fields[5], work.probes.back())) return false;
    }
    work.probePairs[pair.probe].push_back(work.pairs.size());
    work.pairs.push_back(std::move(pair));
  }
  return true;
}

// What the worker processes share, in memory mapped before they are forked.
struct Shared {
  std::atomic<size_t> next;  // the next unit of work of the current phase to claim
  std::atomic<int> iEnrollFailures, iProbeFailures;
  static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                "shared between processes");
};

// One virtual_image device and the thread that feeds it pictures.
//
// The device takes a picture only while it waits for a finger, so a picture is sent each time
// its finger status gains FP_FINGER_STATUS_NEEDED; one sent at any other time is dropped (or,
// worse, taken by the next operation). An operation gives the pictures it needs, in order; when
// the device asks for one more, libfprint has rejected one (too few minutiae), and the operation
// is cancelled.
class VirtualSensor {
 public:
  explicit VirtualSensor(const std::string& socketPath);
  ~VirtualSensor();
  bool Open(std::string* pError);

  // The enrolled print, or nullptr when libfprint rejected a stage's picture (*pReason says
  // why) or on a fault (*pbFault).
  FpPrint* Enroll(const std::vector<const Picture*>& stages, std::string* pReason, bool* pbFault);

  struct Identification {
    FpPrint* pMatch = nullptr;                // the gallery's print that matched, if any
    std::vector<std::pair<int, int>> scores;  // as logged: score, threshold
  };
  // False with *pbRejected when libfprint found no minutiae in the probe, false alone on a
  // fault (*pError).
  bool Identify(GPtrArray* gallery, const Picture& probe, Identification& result, bool* pbRejected,
                std::string* pError);

 private:
  void Begin(std::vector<const Picture*> pictures);
  bool End(GError* error, std::string* pError);
  static void OnFingerStatus(GObject* device, GParamSpec*, gpointer self);
  static void OnEnrollProgress(FpDevice*, gint, FpPrint*, gpointer self, GError* error);
  static gboolean OnTimeout(gpointer self);
  static void OnPrintLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer self);
  static void OnDeviceWarning(const gchar* domain, GLogLevelFlags level, const gchar* message,
                              gpointer);
  static gpointer Feed(gpointer self);

  std::string socketPath_;
  FpContext* context_ = nullptr;
  FpDevice* device_ = nullptr;
  int socket_ = -1;
  GThread* feeder_ = nullptr;
  GAsyncQueue* queue_ = nullptr;  // pictures to send, then the sentinel
  guint logHandler_ = 0, warningHandler_ = 0;
  gulong statusHandler_ = 0;
  FpFingerStatusFlags lastStatus_ = FP_FINGER_STATUS_NONE;

  std::vector<const Picture*> pictures_;  // the current operation's
  size_t sent_ = 0;
  GCancellable* cancellable_ = nullptr;
  guint timeout_ = 0;
  bool bTimedOut_ = false;
  std::string rejection_;
  std::mutex scoresMutex_;
  std::vector<std::pair<int, int>> scores_;

  static const Picture kSentinel;
};

const Picture VirtualSensor::kSentinel;

VirtualSensor::VirtualSensor(const std::string& socketPath) : socketPath_(socketPath) {}

bool VirtualSensor::Open(std::string* pError) {
  // Read when the context makes its devices.
  g_setenv("FP_VIRTUAL_IMAGE", socketPath_.c_str(), TRUE);
  logHandler_ = g_log_set_handler("libfprint-print", G_LOG_LEVEL_DEBUG, OnPrintLog, this);
  warningHandler_ =
      g_log_set_handler("libfprint-image_device", G_LOG_LEVEL_WARNING, OnDeviceWarning, nullptr);
  context_ = fp_context_new();
  GPtrArray* devices = fp_context_get_devices(context_);
  for (guint i = 0; i < devices->len; ++i) {
    FpDevice* device = FP_DEVICE(g_ptr_array_index(devices, i));
    if (std::strcmp(fp_device_get_driver(device), "virtual_image") == 0)
      device_ = FP_DEVICE(g_object_ref(device));
  }
  if (!device_) {
    *pError = "libfprint has no virtual_image device";
    return false;
  }
  GError* error = nullptr;
  if (!fp_device_open_sync(device_, nullptr, &error)) {
    *pError = std::string("opening the virtual_image device: ") + error->message;
    g_error_free(error);
    return false;
  }
  // The device listens on the socket from its opening on.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) {
    *pError = socketPath_ + ": too long for a socket";
    return false;
  }
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0 || connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *pError = socketPath_ + ": " + std::strerror(errno);
    return false;
  }
  statusHandler_ =
      g_signal_connect(device_, "notify::finger-status", G_CALLBACK(OnFingerStatus), this);
  queue_ = g_async_queue_new();
  feeder_ = g_thread_new("feeder", Feed, this);
  return true;
}

VirtualSensor::~VirtualSensor() {
  if (feeder_) {
    g_async_queue_push(queue_, const_cast<Picture*>(&kSentinel));
    g_thread_join(feeder_);
  }
  if (queue_) g_async_queue_unref(queue_);
  if (socket_ >= 0) close(socket_);
  if (device_) {
    if (statusHandler_) g_signal_handler_disconnect(device_, statusHandler_);
    if (fp_device_is_open(device_)) fp_device_close_sync(device_, nullptr, nullptr);
    g_object_unref(device_);
  }
  if (context_) g_object_unref(context_);
  if (logHandler_) g_log_remove_handler("libfprint-print", logHandler_);
  if (warningHandler_) g_log_remove_handler("libfprint-image_device", warningHandler_);
}

gpointer VirtualSensor::Feed(gpointer self) {
  auto* sensor = static_cast<VirtualSensor*>(self);
  for (;;) {
    const auto* picture = static_cast<const Picture*>(g_async_queue_pop(sensor->queue_));
    if (picture == &kSentinel) return nullptr;
    // A message: width and height as native ints, then the grey bytes.
    const int header[2] = {picture->iWidth, picture->iHeight};
    const std::pair<const void*, size_t> parts[] = {{header, sizeof header},
                                                    {picture->grey.data(), picture->grey.size()}};
    for (const auto& [pData, size] : parts)
      for (size_t done = 0; done < size;) {
        const ssize_t n = send(sensor->socket_, static_cast<const char*>(pData) + done, size - done,
                               MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The device has gone: the operation waiting for the picture times out.
        if (n <= 0) return nullptr;
        done += static_cast<size_t>(n);
      }
  }
}

void VirtualSensor::OnFingerStatus(GObject* device, GParamSpec*, gpointer self) {
  auto* sensor = static_cast<VirtualSensor*>(self);
  const FpFingerStatusFlags status = fp_device_get_finger_status(FP_DEVICE(device));
  const bool bNowNeeded =
      (status & FP_FINGER_STATUS_NEEDED) && !(sensor->lastStatus_ & FP_FINGER_STATUS_NEEDED);
  sensor->lastStatus_ = status;
  if (!bNowNeeded || !sensor->cancellable_ || g_cancellable_is_cancelled(sensor->cancellable_))
    return;
  if (sensor->sent_ < sensor->pictures_.size()) {
    g_async_queue_push(sensor->queue_, const_cast<Picture*>(sensor->pictures_[sensor->sent_++]));
  } else {
    if (sensor->rejection_.empty()) sensor->rejection_ = "libfprint asked for another picture";
    g_cancellable_cancel(sensor->cancellable_);
  }
}

void VirtualSensor::OnEnrollProgress(FpDevice*, gint, FpPrint*, gpointer self, GError* error) {
  auto* sensor = static_cast<VirtualSensor*>(self);
  if (!error) return;
  sensor->rejection_ = error->message;
  g_cancellable_cancel(sensor->cancellable_);
}

gboolean VirtualSensor::OnTimeout(gpointer self) {
  auto* sensor = static_cast<VirtualSensor*>(self);
  sensor->bTimedOut_ = true;
  g_cancellable_cancel(sensor->cancellable_);
  return G_SOURCE_REMOVE;
}

// bozorth3's score of the probe against each picture of a template, "score N/T" with T the
// device's threshold. Called on whichever thread libfprint matches on.
void VirtualSensor::OnPrintLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
  auto* sensor = static_cast<VirtualSensor*>(self);
  int score = 0, threshold = 0;
  if (std::sscanf(message, "score %d/%d", &score, &threshold) != 2) return;
  const std::lock_guard<std::mutex> lock(sensor->scoresMutex_);
  sensor->scores_.emplace_back(score, threshold);
}

// A picture without minutiae is counted in the summary, not warned about one by one.
void VirtualSensor::OnDeviceWarning(const gchar* domain, GLogLevelFlags level, const gchar* message,
                                    gpointer) {
  if (!g_str_has_prefix(message, "Failed to detect minutiae"))
    g_log_default_handler(domain, level, message, nullptr);
}

void VirtualSensor::Begin(std::vector<const Picture*> pictures) {
  pictures_ = std::move(pictures);
  sent_ = 0;
  bTimedOut_ = false;
  rejection_.clear();
  {
    const std::lock_guard<std::mutex> lock(scoresMutex_);
    scores_.clear();
  }
  cancellable_ = g_cancellable_new();
  timeout_ = g_timeout_add_seconds(kOperationTimeoutSeconds, OnTimeout, this);
}

// Ends an operation begun by Begin. False on a fault, with *pError set; a rejection is no fault.
bool VirtualSensor::End(GError* error, std::string* pError) {
  if (!bTimedOut_) g_source_remove(timeout_);
  g_clear_object(&cancellable_);
  if (bTimedOut_) {
    *pError = "libfprint took no decision in " + std::to_string(kOperationTimeoutSeconds) + " s";
    return false;
  }
  if (error && rejection_.empty() &&
      !g_error_matches(error, FP_DEVICE_RETRY, FP_DEVICE_RETRY_GENERAL)) {
    *pError = error->message;
    return false;
  }
  return true;
}

FpPrint* VirtualSensor::Enroll(const std::vector<const Picture*>& stages, std::string* pReason,
                               bool* pbFault) {
  *pbFault = false;
  Begin(stages);
  GError* error = nullptr;
  FpPrint* print = fp_device_enroll_sync(device_, fp_print_new(device_), cancellable_,
                                         OnEnrollProgress, this, &error);
  if (!End(error, pReason)) *pbFault = true;
  if (!print && pReason->empty()) *pReason = rejection_.empty() ? error->message : rejection_;
  if (error) g_error_free(error);
  return print;
}

bool VirtualSensor::Identify(GPtrArray* gallery, const Picture& probe, Identification& result,
                             bool* pbRejected, std::string* pError) {
  *pbRejected = false;
  Begin({&probe});
  GError* error = nullptr;
  FpPrint* match = nullptr;
  const gboolean bDone = fp_device_identify_sync(device_, gallery, cancellable_, nullptr, nullptr,
                                                 &match, nullptr, &error);
  const bool bOk = End(error, pError);
  if (error) g_error_free(error);
  if (!bOk) return false;
  if (!bDone) {
    *pbRejected = true;
    return false;
  }
  result.pMatch = match;
  if (match) g_object_unref(match);  // the gallery keeps it
  const std::lock_guard<std::mutex> lock(scoresMutex_);
  result.scores = scores_;
  return true;
}

std::string TemplatePath(const std::string& dir, size_t templ) {
  return dir + "/template-" + std::to_string(templ);
}

// First phase: enrolls template `templ` and keeps its print in the work directory; a template
// that fails to enroll has none.
bool EnrollTemplate(VirtualSensor& sensor, const Work& work, size_t templ, const std::string& dir,
                    Shared& shared, std::string* pError) {
  std::vector<const Picture*> stages;
  for (size_t picture : work.templates[templ]) stages.push_back(&work.pictures[picture]);
  bool bFault = false;
  std::string reason;
  FpPrint* print = sensor.Enroll(stages, &reason, &bFault);
  if (bFault) {
    *pError = "enrolling: " + reason;
    if (print) g_object_unref(print);
    return false;
  }
  if (!print) {
    ++shared.iEnrollFailures;
    return true;
  }
  guchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool bSaved =
      fp_print_serialize(print, &data, &size, &error) &&
      g_file_set_contents(TemplatePath(dir, templ).c_str(), reinterpret_cast<const gchar*>(data),
                          static_cast<gssize>(size), &error);
  g_object_unref(print);
  g_free(data);
  if (!bSaved) {
    *pError = std::string("keeping a print: ") + error->message;
    g_error_free(error);
  }
  return bSaved;
}

// The serialized prints a worker has read, by template.
class PrintCache {
 public:
  explicit PrintCache(std::string dir) : dir_(std::move(dir)) {}
  ~PrintCache() {
    for (auto& [templ, print] : prints_)
      if (print) g_object_unref(print);
  }
  // Sets `print` to the template's print, nullptr when it failed to enroll; false when its
  // serialized print cannot be read back.
  bool Get(size_t templ, FpPrint*& print, std::string* pError) {
    const auto [it, bNew] = prints_.emplace(templ, nullptr);
    print = it->second;
    if (!bNew) return true;
    const std::string path = TemplatePath(dir_, templ);
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return true;
    gchar* data = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (g_file_get_contents(path.c_str(), &data, &size, &error))
      it->second = fp_print_deserialize(reinterpret_cast<guchar*>(data), size, &error);
    g_free(data);
    if (!it->second) {
      *pError = "reading a kept print: " + std::string(error->message);
      g_error_free(error);
      return false;
    }
    print = it->second;
    return true;
  }

 private:
  std::string dir_;
  std::map<size_t, FpPrint*> prints_;
};

// Second phase: scores every pair of probe picture `probe`. Its templates form the gallery;
// libfprint stops at the first that matches, so the identification goes on from the one after
// it until all are scored.
//
// How libfprint scores (its image devices, verify and identify alike): bozorth3 compares the
// probe with the pictures of a template one by one in enrollment order, logging each score, and
// stops at the first that reaches the threshold. Identify does so for the gallery's templates in
// order and stops at the first that matches. The score of a pair is the highest logged for its
// template: for a template that did not match that is the best of its five pictures; for one
// that matched, the first score to reach the threshold, which may be below the best of the five
// when they differ (five templates; a single template's five pictures are the same picture and
// score alike).
bool ScoreProbe(VirtualSensor& sensor, const Work& work, size_t probe, PrintCache& cache,
                Shared& shared, int32_t* scores, std::string* pError) {
  std::vector<size_t> pending;  // pairs whose template has a print
  for (size_t pair : work.probePairs[probe]) {
    FpPrint* print = nullptr;
    if (!cache.Get(work.pairs[pair].templ, print, pError)) return false;
    if (print)
      pending.push_back(pair);
    else
      scores[pair] = 0;
  }
  while (!pending.empty()) {
    // A template compared twice with one probe is scored once, the same.
    GPtrArray* gallery = g_ptr_array_new();
    std::vector<size_t> galleryTemplates;
    for (size_t pair : pending) {
      const size_t templ = work.pairs[pair].templ;
      if (std::find(galleryTemplates.begin(), galleryTemplates.end(), templ) !=
          galleryTemplates.end())
        continue;
      galleryTemplates.push_back(templ);
      FpPrint* print = nullptr;
      cache.Get(templ, print, pError);  // read back above: cannot fail now
      g_ptr_array_add(gallery, print);
    }
    VirtualSensor::Identification result;
    bool bRejected = false;
    const bool bOk =
        sensor.Identify(gallery, work.pictures[work.probes[probe]], result, &bRejected, pError);
    std::vector<FpPrint*> galleryPrints(gallery->len);
    for (guint i = 0; i < gallery->len; ++i)
      galleryPrints[i] = static_cast<FpPrint*>(g_ptr_array_index(gallery, i));
    g_ptr_array_unref(gallery);
    if (!bOk && !bRejected) return false;
    if (bRejected) {
      ++shared.iProbeFailures;
      for (size_t pair : pending) scores[pair] = 0;
      return true;
    }
    // Walk the logged scores along the gallery: kEnrollStages per template, fewer for the one
    // that matched, which ends the identification.
    std::vector<int> best(galleryTemplates.size(), -1);
    size_t at = 0;
    int taken = 0;
    bool bMatched = false;
    for (const auto& [score, threshold] : result.scores) {
      if (at >= best.size() || bMatched) {
        *pError = "libfprint logged more scores than the gallery has pictures";
        return false;
      }
      best[at] = std::max(best[at], score);
      if (score >= threshold)
        bMatched = true;
      else if (++taken == kEnrollStages) {
        ++at;
        taken = 0;
      }
    }
    const bool bAsReported =
        bMatched ? result.pMatch == galleryPrints[at] : !result.pMatch && at == best.size();
    if (!bAsReported) {
      *pError = "libfprint's logged scores do not agree with its decision";
      return false;
    }
    const size_t scored = bMatched ? at + 1 : at;
    std::vector<size_t> rest;
    for (size_t pair : pending) {
      const size_t position = static_cast<size_t>(
          std::find(galleryTemplates.begin(), galleryTemplates.end(), work.pairs[pair].templ) -
          galleryTemplates.begin());
      if (position < scored)
        scores[pair] = best[position];
      else
        rest.push_back(pair);
    }
    pending = std::move(rest);
  }
  return true;
}

enum class Phase { kEnroll, kIdentify };

// A worker process: opens its own device and works through units of the phase until none is
// left or its device has been in use for kWorkerSeconds.
int Worker(Phase phase, const Work& work, const std::string& dir, Shared& shared, int32_t* scores) {
  const Clock::time_point start = Clock::now();
  VirtualSensor sensor(dir + "/socket-" + std::to_string(getpid()));
  std::string error;
  if (!sensor.Open(&error)) {
    std::fprintf(stderr, "libfprint_peer: %s\n", error.c_str());
    return 1;
  }
  PrintCache cache(dir);
  const size_t units = phase == Phase::kEnroll ? work.templates.size() : work.probes.size();
  while (SecondsSince(start) < kWorkerSeconds) {
    const size_t unit = shared.next++;
    if (unit >= units) break;
    const bool bOk = phase == Phase::kEnroll
                         ? EnrollTemplate(sensor, work, unit, dir, shared, &error)
                         : ScoreProbe(sensor, work, unit, cache, shared, scores, &error);
    if (!bOk) {
      std::fprintf(stderr, "libfprint_peer: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}

// Runs a phase with at most `jobs` workers at a time, starting new ones while units are left.
// The number of workers started, or -1 when one failed.
int RunPhase(Phase phase, int jobs, const Work& work, const std::string& dir, Shared& shared,
             int32_t* scores) {
  const size_t units = phase == Phase::kEnroll ? work.templates.size() : work.probes.size();
  shared.next = 0;
  int running = 0, started = 0;
  bool bFailed = false;
  for (;;) {
    while (!bFailed && running < jobs && shared.next < units) {
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) _exit(Worker(phase, work, dir, shared, scores));
      if (pid < 0) {
        std::perror("libfprint_peer: fork");
        bFailed = true;
        break;
      }
      ++running;
      ++started;
    }
    if (running == 0) break;
    int status = 0;
    if (wait(&status) < 0) {
      std::perror("libfprint_peer: wait");
      return -1;
    }
    --running;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bFailed = true;
  }
  return bFailed ? -1 : started;
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 2;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc)
      jobs = std::atoi(argv[++i]);
    else
      files.push_back(argv[i]);
  }
  if (files.size() != 2 || jobs < 1) {
    std::fprintf(stderr, "usage: libfprint_peer [--jobs N] PAIRS SCORED\n");
    return 2;
  }
  const Clock::time_point start = Clock::now();
  Work work;
  std::string error;
  if (!ReadPairs(files[0], work, &error)) {
    std::fprintf(stderr, "libfprint_peer: %s\n", error.c_str());
    return 1;
  }
  // The scores are logged at debug level.
  g_setenv("G_MESSAGES_DEBUG", "libfprint-print", TRUE);

  const size_t bytes = sizeof(Shared) + work.pairs.size() * sizeof(int32_t);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  gchar* dir = g_dir_make_tmp("libfprint-peer-XXXXXX", nullptr);
  if (memory == MAP_FAILED || !dir) {
    std::fprintf(stderr, "libfprint_peer: no shared memory or temporary directory\n");
    return 1;
  }
  Shared& shared = *new (memory) Shared{};
  auto* scores = reinterpret_cast<int32_t*>(static_cast<char*>(memory) + sizeof(Shared));
  std::fill(scores, scores + work.pairs.size(), -1);

  const int enrollWorkers = RunPhase(Phase::kEnroll, jobs, work, dir, shared, scores);
  const double enrollSeconds = SecondsSince(start);
  const int identifyWorkers =
      enrollWorkers < 0 ? -1 : RunPhase(Phase::kIdentify, jobs, work, dir, shared, scores);

  GDir* listing = g_dir_open(dir, 0, nullptr);
  for (const gchar* name; listing && (name = g_dir_read_name(listing));)
    g_unlink((std::string(dir) + "/" + name).c_str());
  if (listing) g_dir_close(listing);
  g_rmdir(dir);
  g_free(dir);
  if (identifyWorkers < 0) return 1;
  if (std::count(scores, scores + work.pairs.size(), -1) != 0) {
    std::fprintf(stderr, "libfprint_peer: pairs left unscored\n");
    return 1;
  }

  std::ofstream out(files[1]);
  for (size_t i = 0; i < work.pairs.size(); ++i)
    out << work.pairs[i].line << ',' << scores[i] << '\n';
  if (!out.flush()) {
    std::fprintf(stderr, "libfprint_peer: %s: cannot be written\n", files[1].c_str());
    return 1;
  }
  std::fprintf(stderr,
               "libfprint_peer: %zu pairs, %zu templates (%d failed to enroll), %zu probe "
               "pictures (%d without minutiae), %d at a time; enrolled in %.0f s by %d "
               "processes, identified in %.0f s by %d; %.0f s in all\n",
               work.pairs.size(), work.templates.size(), shared.iEnrollFailures.load(),
               work.probes.size(), shared.iProbeFailures.load(), jobs, enrollSeconds, enrollWorkers,
               SecondsSince(start) - enrollSeconds, identifyWorkers, SecondsSince(start));
  return 0;
}
