// The marker pictures: a module-wide image list of four 16 × 16 pictures and the drawing of one
// marker centred on a canvas point.
//
// InitializeMarkerGlyphs loads the bitmap resources "Object", "ObjectSelected", "Background" and
// "BackgroundSelected", in that order, with $800080 (purple) transparent, so that their indices are
// 0 to 3; FinalizeMarkerGlyphs frees the list. A missing picture raises EResNotFound and leaves no
// list behind.
#pragma once

#include <cstdint>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/ImgList.h"
#include "ui/Markers.h"

namespace varnix {

// The four pictures, or null outside InitializeMarkerGlyphs … FinalizeMarkerGlyphs.
TCustomImageList* Glyphs();
void InitializeMarkerGlyphs();
void FinalizeMarkerGlyphs();

// The picture of a marker: ImageIndex[MarkerType][Selected].
inline constexpr int32_t ImageIndex[2][2] = {{0, 1}, {2, 3}};

// The picture index for a marker; -1 for a type outside the two kinds (nothing is drawn for it).
int32_t MarkerImageIndex(const TSelectionMarker& Marker);

// Draws the marker's picture in its enabled state with its top-left corner at (X − 8, Y − 8), so
// that (X, Y), in canvas coordinates, is the picture's centre. Draws nothing without Glyphs.
void DrawMarker(TCanvas& Canvas, const TSelectionMarker& Marker, int32_t X, int32_t Y);

}  // namespace varnix
