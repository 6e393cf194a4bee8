/*
 * Keeps one module-wide list of the four marker pictures, loaded all at once or not at all, and
 * draws a marker by mapping its kind and selection to a picture index centred on a point.
 */
#include "ui/MarkerGlyphs.h"

#include <memory>

namespace varnix {

namespace {
std::unique_ptr<TCustomImageList> GGlyphs;
}  // namespace

TCustomImageList* Glyphs() { return GGlyphs.get(); }

void InitializeMarkerGlyphs() {
  auto List = std::make_unique<TCustomImageList>(nullptr, 16, 16);
  for (const char* Name : {"Object", "ObjectSelected", "Background", "BackgroundSelected"})
    if (!List->ResourceLoad(rtBitmap, Name, clPurple)) throw EResNotFound("Marker picture not found: " + std::string(Name));
  // The list is stored only after all four pictures have loaded, so when one is missing the local
  // list is freed and GGlyphs keeps what it held before.
  GGlyphs = std::move(List);
}

void FinalizeMarkerGlyphs() { GGlyphs.reset(); }

int32_t MarkerImageIndex(const TSelectionMarker& Marker) {
  const auto Type = static_cast<uint8_t>(Marker.MarkerType());
  if (Type > mtBackground) return -1;
  return ImageIndex[Type][Marker.Selected() ? 1 : 0];
}

void DrawMarker(TCanvas& Canvas, const TSelectionMarker& Marker, int32_t X, int32_t Y) {
  const int32_t Index = MarkerImageIndex(Marker);
  if (GGlyphs && Index >= 0) GGlyphs->Draw(Canvas, X - 8, Y - 8, Index, true);
}

}  // namespace varnix
