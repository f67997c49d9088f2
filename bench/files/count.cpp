// `files-count TREE`: prints how many image files the folder walk counts
// below TREE (the uploader's count). bench/files times it as a whole process
// against find | grep; it is linked with only the libraries counting uses.
#include "helpers/FileHelpers.h"
#include "platform/DomainError.h"

#include <QString>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: files-count FOLDER\n");
    return 2;
  }
  try {
    const qint64 count = vp::countFilesRecursively(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    std::printf("%lld\n", static_cast<long long>(count));
    return 0;
  } catch (const vp::DomainError& error) {
    std::fprintf(stderr, "%s\n", error.description().toLocal8Bit().constData());
    return 1;
  }
}
