// What libheif builds when it decodes a picture of a HEIF file, read from the
// file's boxes before anything is decoded.
//
// libheif reports the size a picture declares (its 'ispe' property), but
// what it allocates comes from elsewhere: a grid of tiles and an overlay
// state the size of the picture they make, and the HEVC decoder takes the
// size of a coded picture from its sequence parameter sets. A picture whose
// parts disagree (a grid making or a coded picture giving another size than
// it declares, tiles of different sizes or not covering the grid, a missing
// tile or size, a picture made of itself) is taken as damaged.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

namespace vntksl {

struct HeifDecoding {
  // The picture the decoder builds.
  QSize output;
  // What it holds besides while building it: the largest picture it decodes
  // into the output (a tile), and the alpha plane.
  qint64 extraBytes = 0;
  // Why the picture's parts disagree; empty when they agree.
  QString fault;
};

// For each of the item IDs of the HEIF file, what decoding it builds.
QList<HeifDecoding> heifDecodings(const QByteArray& file, const QList<quint32>& itemIds);

}  // namespace vntksl
