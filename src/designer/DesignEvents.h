// The events the designer's windows exchange on a design's event source: what the view shows,
// the tools bar's bracket around a frame it writes, and the design changes the view follows.
#pragma once

#include "details/ParseItemArray.h"
#include "foundation/Events.h"
#include "imaging/model/Image.h"

// The canvas now shows this composite (null: none).
class ImageCtlSet : public Event {
public:
    explicit ImageCtlSet(vekImage::ImagePtr image) : image(std::move(image)) {}
    vekImage::ImagePtr image;
};

// The canvas's selection changed; the array is the canvas's own and lives on after the event.
class ImageCtlSelectionChange : public Event {
public:
    explicit ImageCtlSelectionChange(const ParseItemArray* selection) : selection(selection) {}
    const ParseItemArray* selection;
};

// Around changes that belong together (the tools bar writing a frame): one undo step.
class DesignMultipleBegin : public Event {};
class DesignMultipleEnd : public Event {};

// The design's size, its edited layer or a layer's visibility changed: the view shows the
// composite afresh.
class DesignSizeChanged : public Event {};
class DesignEditLayerChange : public Event {};
class DesignLayerOnChange : public Event {};
