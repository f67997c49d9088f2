// What libheif builds when it decodes a picture of a HEIF file, read from the
// file's boxes before anything is decoded.
//
// libheif reports the size a picture declares (its 'ispe' property), but
// what it allocates comes from elsewhere: a grid of tiles and an overlay
// state the size of the picture they make, the HEVC decoder takes the size
// of a coded picture from its sequence parameter sets and the AV1 decoder
// from its sequence header. A picture whose parts disagree (a grid making
// or a coded picture giving another size than it declares, tiles of
// different sizes, not covering the grid or more than it needs, a missing
// tile or size, a picture made of itself) is taken as damaged, and so is
// one that needs more decoding steps than libheif takes for a picture.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

namespace vntksl {

struct HeifDecoding {
  // The picture the decoder builds.
  QSize output;
  // What it holds besides while building it: the decoder's frames for a
  // coded picture; the canvas and the largest picture it decodes into it
  // (a tile) for a grid or an overlay; and the alpha plane.
  qint64 extraBytes = 0;
  // Why the picture's parts disagree; empty when they agree.
  QString fault;
  // The pictures libheif decodes for it, itself included: one for each
  // reference to a tile or layer, however often the same one is named.
  qint64 decodings = 1;
  // The bytes of the file it is built from (its own, its tiles' or layers'
  // and its alpha plane's), each byte counted once however many of them
  // share it.
  qint64 codedBytes = 0;
};

// The items the HEIF file lists, read from its boxes alone: the most that
// its item information, its item locations and its property associations
// each count. libheif's reading of a file takes time growing with the
// square of its items; a camera writes a few hundred at most (a grid of
// tiles, their thumbnail, the Exif block).
qint64 heifItemCount(const QByteArray& file);
inline constexpr qint64 kMaxHeifItems = 2048;

// For each of the item IDs of the HEIF file, what decoding it builds.
QList<HeifDecoding> heifDecodings(const QByteArray& file, const QList<quint32>& itemIds);

}  // namespace vntksl
