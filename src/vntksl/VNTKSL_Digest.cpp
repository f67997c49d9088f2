// Digests of data, of streams and of files, through libcrypto.
#include "vntksl/VNTKSL_Data.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace vntksl {

namespace {
QByteArray evpDigest(const EVP_MD* md, const QByteArray& data) {
  QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
  unsigned int length = 0;
  if (!EVP_Digest(data.constData(), static_cast<size_t>(data.size()), reinterpret_cast<unsigned char*>(out.data()),
                  &length, md, nullptr))
    return QByteArray();
  out.resize(static_cast<qsizetype>(length));
  return out;
}

// Streams are read in chunks this large, into one buffer used again for
// each: small enough to stay in the processor's cache between the copy in
// and the digest reading it, large enough to keep system calls few. SHA-256
// of a 256 MB file in the page cache, on an AMD EPYC with SHA instructions,
// in CPU time (best of 9): 8 KB chunks 0.31 s, 32 KB 0.26 s, 64 KB 0.27 s,
// 1 MB 0.30 s; openssl dgst 0.35 s. 32 and 64 KB are alike within the
// spread of the runs, and 64 KB makes half the calls.
constexpr qsizetype kChunk = 64 * 1024;

// Feeds what `read(buffer, size)` delivers (bytes read, 0 at the end, -1 on
// failure) into the digest.
template <typename Read>
std::optional<QByteArray> evpDigestOfStream(const EVP_MD* md, Read read) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || !EVP_DigestInit_ex(context.get(), md, nullptr)) return std::nullopt;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    const qint64 got = read(buffer.get(), kChunk);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    if (!EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(got))) return std::nullopt;
  }
  QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
  unsigned int length = 0;
  if (!EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()), &length)) return std::nullopt;
  out.resize(static_cast<qsizetype>(length));
  return out;
}

std::optional<QByteArray> evpDigest(const EVP_MD* md, QIODevice& device) {
  if (!device.isReadable()) return std::nullopt;
  return evpDigestOfStream(md, [&](char* buffer, qsizetype size) -> qint64 {
    qint64 got = device.read(buffer, size);
    // A sequential device (a pipe, a socket) may have nothing yet: wait for
    // more until it says no more will come.
    while (got == 0 && device.isSequential() && device.waitForReadyRead(-1)) got = device.read(buffer, size);
    return got;
  });
}

std::optional<QByteArray> evpFileDigest(const EVP_MD* md, const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return evpDigestOfStream(md, [&](char* buffer, qsizetype size) -> qint64 {
    for (;;) {
      const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
      if (got >= 0 || errno != EINTR) return got;
    }
  });
}
}  // namespace

QByteArray digest16(const QByteArray& data) { return evpDigest(EVP_md5(), data); }
QByteArray digest20(const QByteArray& data) { return evpDigest(EVP_sha1(), data); }
QByteArray digest28(const QByteArray& data) { return evpDigest(EVP_sha224(), data); }
QByteArray digest32(const QByteArray& data) { return evpDigest(EVP_sha256(), data); }
QByteArray digest48(const QByteArray& data) { return evpDigest(EVP_sha384(), data); }
QByteArray digest64(const QByteArray& data) { return evpDigest(EVP_sha512(), data); }
QByteArray digest(const QByteArray& data) { return digest32(data); }

std::optional<QByteArray> digest16(QIODevice& device) { return evpDigest(EVP_md5(), device); }
std::optional<QByteArray> digest20(QIODevice& device) { return evpDigest(EVP_sha1(), device); }
std::optional<QByteArray> digest28(QIODevice& device) { return evpDigest(EVP_sha224(), device); }
std::optional<QByteArray> digest32(QIODevice& device) { return evpDigest(EVP_sha256(), device); }
std::optional<QByteArray> digest48(QIODevice& device) { return evpDigest(EVP_sha384(), device); }
std::optional<QByteArray> digest64(QIODevice& device) { return evpDigest(EVP_sha512(), device); }
std::optional<QByteArray> digest(QIODevice& device) { return digest32(device); }
std::optional<QByteArray> fileDigest16(const QString& path) { return evpFileDigest(EVP_md5(), path); }
std::optional<QByteArray> fileDigest20(const QString& path) { return evpFileDigest(EVP_sha1(), path); }
std::optional<QByteArray> fileDigest28(const QString& path) { return evpFileDigest(EVP_sha224(), path); }
std::optional<QByteArray> fileDigest32(const QString& path) { return evpFileDigest(EVP_sha256(), path); }
std::optional<QByteArray> fileDigest48(const QString& path) { return evpFileDigest(EVP_sha384(), path); }
std::optional<QByteArray> fileDigest64(const QString& path) { return evpFileDigest(EVP_sha512(), path); }
std::optional<QByteArray> fileDigest(const QString& path) { return fileDigest32(path); }

}  // namespace vntksl
