// The screen: the monitors the back end reports, the cursor table and the cursor resources.
#include <algorithm>
#include <fstream>

#include "platform/vcl/Backend.h"
#include "platform/vcl/Forms.h"

namespace varnix {

// ---------------------------------------------------------------------------------------------
// Cursor resources

HCURSOR LoadCursorFromResource(const std::string& Name) {
  // The hot spot defaults to the image centre.
  auto C = std::make_unique<TCursorImage>();
  LoadBitmapResource(C->Image, Name);
  C->HotSpot = {C->Image.Width() / 2, C->Image.Height() / 2};
  // An optional "<Name>.hotspot" resource file with two integers overrides it. The values are
  // clamped into the image, and the max(0, …) keeps the range valid for an empty image.
  std::ifstream Hot(ResourcePath(Name + ".hotspot"));
  int32_t X, Y;
  if (Hot >> X >> Y) C->HotSpot = {std::clamp(X, 0, std::max(0, C->Image.Width() - 1)), std::clamp(Y, 0, std::max(0, C->Image.Height() - 1))};
  // Ownership passes to the caller, for example to SetCursors.
  return C.release();
}

// ---------------------------------------------------------------------------------------------
// TScreen

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

// Cursors are handed back to the back end only while an Application exists.
TScreen::~TScreen() {
  for (auto& [Index, C] : FCursors)
    if (Application && C) Application->Backend().FreeCursor(C.get());
}

HCURSOR TScreen::Cursors(int32_t Index) const {
  for (const auto& [I, C] : FCursors)
    if (I == Index) return C.get();
  return nullptr;
}

// Setting the cursor an index already holds does nothing, so that cursor is not freed. A replaced
// cursor is freed and the cursor refreshed. A new index is appended without refreshing.
void TScreen::SetCursors(int32_t Index, HCURSOR Cursor) {
  for (auto& [I, C] : FCursors)
    if (I == Index) {
      if (C.get() == Cursor) return;
      if (Application && C) Application->Backend().FreeCursor(C.get());
      C.reset(Cursor);
      if (Application) Application->UpdateCursor();
      return;
    }
  FCursors.emplace_back(Index, std::unique_ptr<TCursorImage>(Cursor));
}

void TScreen::SetCursor(TCursor Value) {
  if (FCursor == Value) return;
  FCursor = Value;
  if (Application) Application->UpdateCursor();
}

void TScreen::UpdateMonitors() {
  FMonitors.clear();
  std::vector<TMonitorInfo> L = Application->Backend().Monitors();
  // With no monitors reported, a single fallback monitor is used so later lookups always have an
  // entry.
  if (L.empty()) L.push_back({Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1040)});
  for (size_t I = 0; I < L.size(); ++I) {
    auto M = std::make_unique<TMonitor>();
    M->MonitorNum = static_cast<int32_t>(I);
    M->BoundsRect = L[I].Bounds;
    M->WorkareaRect = L[I].WorkArea;
    // The first reported monitor is the primary one.
    M->Primary = I == 0;
    FMonitors.push_back(std::move(M));
  }
}

TMonitor* TScreen::PrimaryMonitor() const {
  // The monitor list is built on first use, which every lookup below relies on through this call.
  if (FMonitors.empty()) const_cast<TScreen*>(this)->UpdateMonitors();
  return FMonitors.front().get();
}

TMonitor* TScreen::MonitorFromPoint(TPoint P) const {
  PrimaryMonitor();
  for (const auto& M : FMonitors)
    if (M->BoundsRect.Contains(P)) return M.get();
  // A point on no monitor maps to the primary one.
  return FMonitors.front().get();
}

// Picks the monitor with the largest overlap. Ties keep the earlier monitor, and a rectangle on no
// monitor gets the primary one.
TMonitor* TScreen::MonitorFromRect(const TRect& R) const {
  PrimaryMonitor();
  TMonitor* Best = FMonitors.front().get();
  int64_t BestArea = 0;
  for (const auto& M : FMonitors) {
    const TRect I = IntersectRect(M->BoundsRect, R);
    const int64_t Area = I.IsEmpty() ? 0 : int64_t(I.Width()) * I.Height();
    if (Area > BestArea) {
      BestArea = Area;
      Best = M.get();
    }
  }
  return Best;
}

}  // namespace varnix
