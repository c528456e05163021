// Drawing an engine object into a device: the entry point the pages and the designer call,
// with a mapping, the page frame, the render record and the flags.
#pragma once

#include "imaging/model/Image.h"

#include <QColor>
#include <QImage>

class QPainter;

namespace vekImage {

// Draws the image into `pageFrame` (in the mapping's units) on the painter's device. Only the
// part inside both the mapping's device rectangle and the render record's frame (kind 1) is
// touched. Flag bit 5 mirrors the output left to right within the device rectangle; bit 0 is
// the print transform, which the colour callback and the objects see in the context. A null
// callback leaves colours as they are. The painter's state is restored afterwards. Failures are
// raised as EngineErrors only.
void DrawImage(IImage& image, QPainter& painter, const TVekMapping& mapping, const TVekFrame& pageFrame,
               const TVekRenderRecord& record, std::uint32_t flags, IRenderIcmCallback* callback = nullptr);

// The image drawn alone, its frame filling a picture of `size` pixels over `background`: what a
// control that shows one object at that size must look like.
QImage drawnPicture(IImage& image, QSize size, QColor background = Qt::white);

// The device rectangle an object frame covers under a mapping (its bounding pixel rectangle).
QRect pixelRectOf(const TVekMapping& mapping, const TVekFrame& frame);

} // namespace vekImage
