// Pixels between a GIMP image and the host's document, through libgimp and GEGL buffers.
//
// The document is the image's canvas. Its target layer is the drawable placed at its offsets
// (transparent where it does not cover the canvas); its merged composite is what GIMP shows of
// the visible layers. Samples keep the image's precision as far as the document has it: 8-bit
// integer images give 8-bit documents, 16-bit integer images 16-bit ones, and 32-bit integer,
// half, single and double float images 32-bit float ones; linear images are read in their
// profile's tone curve ("perceptual"), as the host's documents hold them. Gray images give gray
// documents, RGB images RGB ones and indexed images indexed ones. An image's own colour profile
// goes with the document, so that the host's colour service converts with it.
//
// Every function runs inside a plug-in's run procedure, after gegl_init. Failures of GIMP's
// procedures raise Exception with GIMP's message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostDocument.h"

namespace varnix {

// The document of Drawable in Image; WithComposite adds the visible composite for the editor's
// "Sample all layers" (it costs a copy of the image).
std::unique_ptr<THostDocument> ReadGimpDocument(int32_t Image, int32_t Drawable, bool WithComposite);

// Why the Cut-out command cannot change Drawable's transparency (not a layer, a layer group,
// locked pixels or alpha); empty when it can.
std::string CutOutRefusal(int32_t Drawable);

// Replaces the image's selection with Mask (the canvas's Width × Height bytes, 0 not selected
// .. 255 selected), as one undo step.
void WriteGimpSelection(int32_t Image, const std::vector<uint8_t>& Mask);

// Sets the transparency of Layer's pixels on the canvas to Alpha (canvas bytes, 0 transparent
// .. 255 opaque; pixels off the canvas keep theirs), adding an alpha channel first when the
// layer has none, as one undo step. REQUIRES: CutOutRefusal(Layer) is empty.
void WriteGimpTransparency(int32_t Image, int32_t Layer, const std::vector<uint8_t>& Alpha);

}  // namespace varnix
