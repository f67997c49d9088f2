// The image analysis behind the requests of Vision.h is made with OpenCV,
// whose libraries cost more to load than the program's whole first window.
// It is built into a module that is opened the first time a request runs;
// this is the module's table of functions and its loader.
#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace vntksl::vision {

struct Engine {
  // Raised whenever this table changes shape; a module built for another
  // shape is refused.
  static constexpr int kShape = 1;
  int shape = kShape;
  // Each returns false with `error` set when the analysis fails.
  //
  // What stands out of the picture: a label map at the analysed size
  // (Format_Grayscale8; 0 background, k the pixels of the k-th largest
  // instance) and the number of instances, 0 when nothing stands out.
  bool (*foregroundInstances)(const QImage& picture, QImage* labels, int* count, QString* error) = nullptr;
  // The people of the picture as one soft-edged mask of the picture's size
  // after `rounds` rounds of refinement; a null mask when none is found.
  bool (*personMask)(const QImage& picture, int rounds, QImage* mask, QString* error) = nullptr;
  // The given instances of a label map as one mask stretched over `size`.
  bool (*instancesMask)(const QImage& labels, const QList<int>& instances, const QSize& size, QImage* mask,
                        QString* error) = nullptr;
};

// The engine, opened on the first call (from any thread). nullptr when it
// cannot be loaded, with the reason in `error`; later calls do not try again.
const Engine* engine(QString* error = nullptr);

// The module's file name and its entry:
// extern "C" const vntksl::vision::Engine* voidpane_vision_engine().
inline constexpr char kModuleFile[] = "voidpane-vision.so";
inline constexpr char kModuleEntry[] = "voidpane_vision_engine";

}  // namespace vntksl::vision
