// The image-analysis module (voidpane-vision.so): the OpenCV side of the
// foreground-mask requests, opened the first time a request runs.
#include "vntksl/VisionEngine.h"

#include <QFile>
#include <QPainter>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Pictures are analysed with their longer side at most this long.
constexpr int workingSide = 512;
// Instances and people smaller than this share of the picture are dropped.
constexpr double smallestShare = 0.01;
// The spectral residual is taken at this size.
constexpr int saliencySide = 64;
// Where Debian's opencv-data puts the cascades.
const char* const cascadeFolder = "/usr/share/opencv4/haarcascades/";

// The picture as an 8-bit RGB matrix at its working size; transparent parts
// are laid over white.
cv::Mat workingMatrix(const QImage& picture) {
  QImage rgb(picture.size(), QImage::Format_RGB888);
  rgb.fill(Qt::white);
  {
    QPainter painter(&rgb);
    painter.drawImage(0, 0, picture);
  }
  const cv::Mat full(rgb.height(), rgb.width(), CV_8UC3, rgb.bits(), size_t(rgb.bytesPerLine()));
  const double scale = std::min(1.0, double(workingSide) / std::max(rgb.width(), rgb.height()));
  cv::Mat out;
  if (scale < 1.0) {
    const cv::Size size(std::max(1, int(std::lround(rgb.width() * scale))), std::max(1, int(std::lround(rgb.height() * scale))));
    cv::resize(full, out, size, 0, 0, cv::INTER_AREA);
  } else {
    out = full.clone();
  }
  return out;
}

// Nothing stands out of a picture whose every channel is (nearly) constant.
bool isFlat(const cv::Mat& rgb) {
  cv::Scalar mean, deviation;
  cv::meanStdDev(rgb, mean, deviation);
  return deviation[0] < 2.0 && deviation[1] < 2.0 && deviation[2] < 2.0;
}

// Spectral-residual saliency: the log amplitude spectrum less its local mean,
// back-transformed with the original phase, squared and smoothed. 8-bit, at
// the size of `gray`.
cv::Mat spectralResidualSaliency(const cv::Mat& gray) {
  cv::Mat small;
  cv::resize(gray, small, cv::Size(saliencySide, saliencySide), 0, 0, cv::INTER_AREA);
  small.convertTo(small, CV_32F, 1.0 / 255.0);
  cv::Mat planes[] = {small, cv::Mat::zeros(small.size(), CV_32F)};
  cv::Mat spectrum;
  cv::merge(planes, 2, spectrum);
  cv::dft(spectrum, spectrum);
  cv::split(spectrum, planes);
  cv::Mat amplitude, phase, logAmplitude, localMean;
  cv::cartToPolar(planes[0], planes[1], amplitude, phase);
  cv::log(amplitude + 1e-9, logAmplitude);
  cv::blur(logAmplitude, localMean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::exp(logAmplitude - localMean, amplitude);
  cv::polarToCart(amplitude, phase, planes[0], planes[1]);
  cv::merge(planes, 2, spectrum);
  cv::idft(spectrum, spectrum);
  cv::split(spectrum, planes);
  cv::Mat saliency;
  cv::magnitude(planes[0], planes[1], saliency);
  saliency = saliency.mul(saliency);
  cv::GaussianBlur(saliency, saliency, cv::Size(0, 0), 2.5);
  cv::normalize(saliency, saliency, 0, 255, cv::NORM_MINMAX);
  cv::Mat out;
  saliency.convertTo(out, CV_8U);
  cv::resize(out, out, gray.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

// How far each pixel's colour is from the picture's border colour (the
// per-channel median of the outermost pixels, in Lab), 8-bit, scaled so that
// the farthest is 255; all zero when nothing is far from it.
cv::Mat borderContrast(const cv::Mat& rgb) {
  cv::Mat lab;
  rgb.convertTo(lab, CV_32F, 1.0 / 255.0);
  cv::cvtColor(lab, lab, cv::COLOR_RGB2Lab);
  std::vector<float> channels[3];
  auto take = [&](int y, int x) {
    const cv::Vec3f& v = lab.at<cv::Vec3f>(y, x);
    for (int c = 0; c < 3; ++c) channels[c].push_back(v[c]);
  };
  for (int x = 0; x < lab.cols; ++x) take(0, x), take(lab.rows - 1, x);
  for (int y = 1; y + 1 < lab.rows; ++y) take(y, 0), take(y, lab.cols - 1);
  cv::Vec3f border;
  for (int c = 0; c < 3; ++c) {
    auto middle = channels[c].begin() + channels[c].size() / 2;
    std::nth_element(channels[c].begin(), middle, channels[c].end());
    border[c] = *middle;
  }
  cv::Mat distance(lab.size(), CV_32F);
  for (int y = 0; y < lab.rows; ++y)
    for (int x = 0; x < lab.cols; ++x) distance.at<float>(y, x) = float(cv::norm(lab.at<cv::Vec3f>(y, x) - border));
  double farthest = 0;
  cv::minMaxLoc(distance, nullptr, &farthest);
  // Differences below this many Lab units are noise, not a foreground.
  constexpr double noticeable = 10.0;
  cv::Mat out;
  if (farthest < noticeable) return cv::Mat::zeros(lab.size(), CV_8U);
  distance.convertTo(out, CV_8U, 255.0 / farthest);
  return out;
}

// Sets a frame of the mask to `value` where `keep` is zero (keep may be empty).
void markFrame(cv::Mat& mask, const cv::Mat& keep, uchar value) {
  const int width = std::max(2, int(std::lround(0.02 * std::min(mask.cols, mask.rows))));
  for (int y = 0; y < mask.rows; ++y) {
    const bool edgeRow = y < width || y >= mask.rows - width;
    for (int x = 0; x < mask.cols; ++x) {
      if (!edgeRow && x >= width && x < mask.cols - width) continue;
      if (keep.empty() || keep.at<uchar>(y, x) == 0) mask.at<uchar>(y, x) = value;
    }
  }
}

// GrabCut from a seeded mask; 255 where the result is foreground.
cv::Mat refine(const cv::Mat& rgb, cv::Mat seeds, int rounds) {
  if (cv::countNonZero(seeds == cv::GC_BGD) + cv::countNonZero(seeds == cv::GC_PR_BGD) == 0)
    markFrame(seeds, cv::Mat(), cv::GC_PR_BGD);
  cv::Mat background, foreground;
  cv::grabCut(rgb, seeds, cv::Rect(), background, foreground, rounds, cv::GC_INIT_WITH_MASK);
  return (seeds == cv::GC_FGD) | (seeds == cv::GC_PR_FGD);
}

void fill(cv::Mat& mask, const cv::Rect& area, uchar value) {
  const cv::Rect inside = area & cv::Rect(0, 0, mask.cols, mask.rows);
  if (!inside.empty()) mask(inside).setTo(value);
}

QImage toGrey(const cv::Mat& mask) {
  QImage out(mask.cols, mask.rows, QImage::Format_Grayscale8);
  for (int y = 0; y < mask.rows; ++y) std::copy_n(mask.ptr<uchar>(y), mask.cols, out.scanLine(y));
  return out;
}

cv::Mat fromGrey(const QImage& grey) {
  const QImage g = grey.convertToFormat(QImage::Format_Grayscale8);
  cv::Mat out(g.height(), g.width(), CV_8U);
  for (int y = 0; y < g.height(); ++y) std::copy_n(g.constScanLine(y), g.width(), out.ptr<uchar>(y));
  return out;
}

// A 0/255 mask at working size stretched over the picture's size, soft edged.
QImage scaledMask(const cv::Mat& mask, const QSize& size) {
  cv::Mat out;
  cv::resize(mask, out, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_LINEAR);
  return toGrey(out);
}

// The classifiers are loaded once; detectMultiScale is not safe to call from
// two threads on one object, so every use holds the lock.
struct Detectors {
  std::mutex lock;
  cv::HOGDescriptor people;
  cv::CascadeClassifier frontalFaces;
  cv::CascadeClassifier profileFaces;
  Detectors() {
    people.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    const QString folder = QString::fromLatin1(cascadeFolder);
    if (QFile::exists(folder + "haarcascade_frontalface_default.xml"))
      frontalFaces.load((folder + "haarcascade_frontalface_default.xml").toStdString());
    if (QFile::exists(folder + "haarcascade_profileface.xml"))
      profileFaces.load((folder + "haarcascade_profileface.xml").toStdString());
  }
};

Detectors& detectors() {
  static Detectors d;
  return d;
}

// The boxes of people and faces found in the picture.
void findPeople(const cv::Mat& rgb, std::vector<cv::Rect>& bodies, std::vector<cv::Rect>& faces) {
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  cv::Mat equalised;
  cv::equalizeHist(gray, equalised);
  const int smallestFace = std::max(20, std::min(rgb.cols, rgb.rows) / 20);
  Detectors& d = detectors();
  std::lock_guard guard(d.lock);
  if (rgb.cols >= d.people.winSize.width && rgb.rows >= d.people.winSize.height) {
    std::vector<double> weights;
    d.people.detectMultiScale(gray, bodies, weights, 0.0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2.0);
  }
  const cv::Size minimum(smallestFace, smallestFace);
  if (!d.frontalFaces.empty()) d.frontalFaces.detectMultiScale(equalised, faces, 1.1, 5, 0, minimum);
  if (!d.profileFaces.empty()) {
    std::vector<cv::Rect> found;
    d.profileFaces.detectMultiScale(equalised, found, 1.1, 5, 0, minimum);
    faces.insert(faces.end(), found.begin(), found.end());
    // The cascade knows faces turned one way; the mirror image finds the other.
    cv::Mat mirrored;
    cv::flip(equalised, mirrored, 1);
    found.clear();
    d.profileFaces.detectMultiScale(mirrored, found, 1.1, 5, 0, minimum);
    for (cv::Rect r : found) {
      r.x = equalised.cols - r.x - r.width;
      faces.push_back(r);
    }
  }
}

QImage foregroundLabels(const QImage& picture, int* count) {
  *count = 0;
  const cv::Mat rgb = workingMatrix(picture);
  if (isFlat(rgb)) return QImage();
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  // Spectral residual finds small, detailed things; the distance from the
  // border's colour finds large plain ones.
  const cv::Mat saliency = cv::max(spectralResidualSaliency(gray), borderContrast(rgb));
  cv::Mat salient;
  cv::threshold(saliency, salient, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const int total = rgb.rows * rgb.cols;
  const int salientCount = cv::countNonZero(salient);
  if (salientCount == 0 || salientCount == total) return QImage();

  cv::Mat seeds(rgb.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
  seeds.setTo(cv::GC_PR_FGD, salient);
  markFrame(seeds, salient, cv::GC_BGD);
  const cv::Mat foreground = refine(rgb, seeds, 5);

  cv::Mat components, stats, centroids;
  const int n = cv::connectedComponentsWithStats(foreground, components, stats, centroids, 8, CV_32S);
  std::vector<std::pair<int, int>> kept;  // (area, component)
  for (int c = 1; c < n; ++c) {
    const int area = stats.at<int>(c, cv::CC_STAT_AREA);
    if (area >= smallestShare * total) kept.emplace_back(area, c);
  }
  if (kept.empty()) return QImage();
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  kept.resize(std::min<size_t>(kept.size(), 255));
  cv::Mat labels = cv::Mat::zeros(rgb.size(), CV_8U);
  for (size_t i = 0; i < kept.size(); ++i) labels.setTo(int(i + 1), components == kept[i].second);
  *count = int(kept.size());
  return toGrey(labels);
}

QImage peopleMask(const QImage& picture, int rounds) {
  const cv::Mat rgb = workingMatrix(picture);
  if (isFlat(rgb)) return QImage();
  std::vector<cv::Rect> bodies, faces;
  findPeople(rgb, bodies, faces);
  if (bodies.empty() && faces.empty()) return QImage();

  // Everything starts as probably background; the detected people as
  // probably foreground and the middle of each face as foreground.
  cv::Mat seeds(rgb.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
  for (const cv::Rect& body : bodies) fill(seeds, body, cv::GC_PR_FGD);
  for (const cv::Rect& face : faces) {
    // Head and shoulders from the face: the head an ellipse a little larger
    // than the face (hair, hat), then a torso widening from the neck to three
    // faces across at the bottom of the picture.
    const double w = face.width, h = face.height, cx = face.x + w / 2;
    cv::ellipse(seeds, cv::Point(int(cx), int(face.y + 0.4 * h)), cv::Size(int(0.65 * w), int(0.85 * h)), 0, 0, 360,
                cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
    const int neck = int(face.y + 1.1 * h);
    if (neck < rgb.rows) {
      const std::vector<cv::Point> torso = {{int(cx - 0.6 * w), neck},
                                            {int(cx + 0.6 * w), neck},
                                            {int(cx + 1.6 * w), rgb.rows},
                                            {int(cx - 1.6 * w), rgb.rows}};
      cv::fillConvexPoly(seeds, torso, cv::Scalar(cv::GC_PR_FGD));
    }
  }
  // The middle of each face, and of each body box, anchors its person:
  // parts of the result that touch no anchor are not people.
  cv::Mat anchors = cv::Mat::zeros(rgb.size(), CV_8U);
  for (const cv::Rect& face : faces) {
    const cv::Rect core(face.x + face.width / 4, face.y + face.height / 4, face.width / 2, face.height / 2);
    fill(seeds, core, cv::GC_FGD);
    fill(anchors, core, 255);
  }
  for (const cv::Rect& body : bodies)
    fill(anchors, cv::Rect(body.x + body.width * 2 / 5, body.y + body.height / 4, body.width / 5, body.height / 2), 255);
  cv::Mat foreground = refine(rgb, seeds, rounds);
  cv::Mat components;
  const int n = cv::connectedComponents(foreground, components, 8, CV_32S);
  std::vector<bool> anchored(size_t(std::max(n, 1)), false);
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x)
      if (anchors.at<uchar>(y, x)) anchored[size_t(components.at<int>(y, x))] = true;
  for (int y = 0; y < rgb.rows; ++y)
    for (int x = 0; x < rgb.cols; ++x) {
      const int c = components.at<int>(y, x);
      if (c != 0 && !anchored[size_t(c)]) foreground.at<uchar>(y, x) = 0;
    }
  if (cv::countNonZero(foreground) < smallestShare * rgb.rows * rgb.cols) return QImage();
  return scaledMask(foreground, picture.size());
}

QImage instancesMask(const QImage& labelMap, const QList<int>& instances, const QSize& size) {
  const cv::Mat labels = fromGrey(labelMap);
  cv::Mat chosen = cv::Mat::zeros(labels.size(), CV_8U);
  for (int k : instances) chosen.setTo(255, labels == k);
  return scaledMask(chosen, size);
}

// OpenCV reports its failures as exceptions; the table's callers get them
// as text.
template <typename Work>
bool guarded(QString* error, Work&& work) {
  try {
    work();
    return true;
  } catch (const cv::Exception& e) {
    if (error) *error = QString::fromStdString(e.what());
    return false;
  }
}

bool foregroundInstances(const QImage& picture, QImage* labels, int* count, QString* error) {
  return guarded(error, [&] { *labels = foregroundLabels(picture, count); });
}

bool personMask(const QImage& picture, int rounds, QImage* mask, QString* error) {
  return guarded(error, [&] { *mask = peopleMask(picture, rounds); });
}

bool instancesMaskOf(const QImage& labels, const QList<int>& instances, const QSize& size, QImage* mask,
                     QString* error) {
  return guarded(error, [&] { *mask = instancesMask(labels, instances, size); });
}

}  // namespace

extern "C" Q_DECL_EXPORT const vntksl::vision::Engine* voidpane_vision_engine() {
  static const vntksl::vision::Engine engine{vntksl::vision::Engine::kShape, &foregroundInstances, &personMask,
                                             &instancesMaskOf};
  return &engine;
}
