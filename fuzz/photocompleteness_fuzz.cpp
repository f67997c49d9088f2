// Any bytes as a photo that may still be being written: judged without
// fault, the same from memory and from a file, and a PNG or GIF found
// complete stays complete whatever follows it.
#include "FuzzTarget.h"

#include "platform/PhotoCompleteness.h"

#include <QFile>

VP_FUZZ_TARGET(photocompleteness) {
  const vp::PhotoCompleteness judged = vp::judgePhotoBytes(input);
  const QString path = vpfuzz::scratchFolder("photocompleteness") + QStringLiteral("/photo");
  {
    QFile f(path);
    vpfuzz::check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(input) == input.size(),
                  "the input is written");
  }
  // Written out whole, a file of nothing but zeros is known to hold them as
  // written, which bytes in memory cannot tell.
  const bool zeros = !input.isEmpty() && input.count('\0') == input.size();
  vpfuzz::check(vp::judgePhotoFile(path) == (zeros ? vp::PhotoCompleteness::zeros : judged),
                "a file is judged as its bytes are");
  const bool pngOrGif = input.startsWith("\x89PNG") || input.startsWith("GIF8");
  if (pngOrGif && judged == vp::PhotoCompleteness::complete)
    vpfuzz::check(vp::judgePhotoBytes(input + QByteArray(70000, '\xFF')) == judged,
                  "data after a complete photo leaves it complete");
}
