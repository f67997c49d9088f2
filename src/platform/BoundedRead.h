// The one way a whole file that others may have placed is read into memory
// (property lists, the stores, pictures): only a regular file (or a link to
// one) of at most a given size. A device, FIFO, socket or folder is refused
// without waiting on it, and a file too large is refused before any of it is
// read.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace vp {

// The bytes of the file at `path`, at most `maxBytes` of them. On failure
// returns nothing and, when given, a message ("cannot read <path>: <why>",
// where a file too large reads "<what> is larger than <n> MB") and the errno
// of the cause (EINVAL for what is not a regular file, EFBIG for a file too
// large). A file that changed while it was read is read again, a little
// later each time, and refused (EAGAIN) when it keeps changing; with
// WhileChanging::GiveUp it is refused at once, for a caller that must not
// wait and watches the file otherwise.
// With `lookFirst`, the file's first kLookFirstBytes (or fewer) and its
// size are handed to it before the whole is read; a message from it refuses
// the file (EINVAL) with that message as the reason.
enum class WhileChanging { ReadAgain, GiveUp };
using LookFirst = std::function<QString(const QByteArray& firstBytes, qint64 size)>;
inline constexpr qint64 kLookFirstBytes = 64 << 10;
std::optional<QByteArray> readBoundedFile(const QString& path, qint64 maxBytes, const QString& what,
                                          QString* error = nullptr, int* errorNumber = nullptr,
                                          WhileChanging whileChanging = WhileChanging::ReadAgain,
                                          const LookFirst& lookFirst = {});

// For tests: called with the descriptor after each read of a file by
// readBoundedFile(), before the file is looked at again.
extern void (*boundedReadPassHook)(int fd);

}  // namespace vp
