// Windows metafiles (WMF with or without the placeable header, EMF and EMF+) read as SVG: libwmf
// and libemf2svg convert them in memory, and the SVG is framed so that the metafile's picture frame
// is exactly its view box. Damaged files are refused with the reason before a converter sees them.
#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

namespace vekImage {

enum class MetafileKind { None, Wmf, PlaceableWmf, Emf };

// What the first bytes say; a file that claims to be a metafile is one, damaged or not.
MetafileKind metafileKind(const QByteArray& data);

struct MetafileSvg {
    QByteArray svg;      // empty when the metafile cannot be read
    QSizeF size;         // the picture frame in pixels of 1/96 inch (the SVG's width and height)
    QString error;       // why it cannot be read
};

// Converts a metafile; the SVG's view box is the picture frame: the placeable header's box, the
// EMF header's frame, or a plain WMF's first window origin and extent (its drawing's bounds when
// it sets none).
MetafileSvg metafileToSvg(const QByteArray& data);

} // namespace vekImage
