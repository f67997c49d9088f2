// The child of bench/digest: digests one file with the library and prints it
// as sha256sum does. It is a program of its own, linked with only what the
// digest needs, so that its start-up is that of a small tool, as openssl's
// is, and not that of a program loading the whole application's libraries.
//   digest-file sha256|md5 FILE
#include "vntksl/VNTKSL_Data.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "sha256") != 0 && std::strcmp(argv[1], "md5") != 0)) {
    std::fprintf(stderr, "usage: digest-file sha256|md5 FILE\n");
    return 2;
  }
  const QString file = QFile::decodeName(argv[2]);
  const std::optional<QByteArray> digest =
      std::strcmp(argv[1], "md5") == 0 ? vntksl::fileDigest16(file) : vntksl::fileDigest32(file);
  if (!digest) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::printf("%s  %s\n", digest->toHex().constData(), argv[2]);
  return 0;
}
