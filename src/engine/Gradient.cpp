#include "engine/Gradient.h"

#include <algorithm>

#include "core/CoreConverters.h"
#include "core/CoreFilters.h"
#include "engine/CoreGaussian.h"
#include "engine/ParallelLoops.h"

namespace varnix {

namespace {
// Rows per worker below which the filter and the conversion are not split.
constexpr int32_t MinRowsPerBand = 64;
// Rows filtered and converted at a time within a band.
constexpr int32_t RowsPerStep = 32;
}  // namespace

TSelectionGradient::TSelectionGradient(const TColorBitmap* Bitmap)
    : FBitmap(Bitmap),
      FGradient(NewObject<TWordGrayscaleBitmap>()),
      FXGradient(NewObject<TWordGrayscaleBitmap>()),
      FYGradient(NewObject<TWordGrayscaleBitmap>()) {}

TSelectionGradient::~TSelectionGradient() = default;

bool TSelectionGradient::GetInterface(const TGUID& IID, void** Obj) {
  return FindInterface<ISelectionGradient, IProgressReporter>(this, IID, Obj) ||
         TInterfacedObject::GetInterface(IID, Obj);
}

TWordGrayscaleBitmap* TSelectionGradient::GetGradient() {
  return Request([this] { return FGradient.get(); });
}

int32_t TSelectionGradient::GetRange() {
  return Request([this] { return FRange; });
}

TWordGrayscaleBitmap* TSelectionGradient::GetXGradient() {
  return Request([this] { return FXGradient.get(); });
}

TWordGrayscaleBitmap* TSelectionGradient::GetYGradient() {
  return Request([this] { return FYGradient.get(); });
}

void TSelectionGradient::SetDetails(float Value) {
  TLockGuard<TLockedObject> Guard(FCriticalSection);
  if (Value != FRequestedDetails) {
    FRequestedDetails = Value;
    FValid = false;
  }
}

void TSelectionGradient::SetFilter(bool Value) {
  TLockGuard<TLockedObject> Guard(FCriticalSection);
  if (Value != FRequestedFilter) {
    FRequestedFilter = Value;
    FValid = false;
  }
}

void TSelectionGradient::Lock() {
  TLockGuard<TLockedObject> Guard(FCriticalSection);
  if (++FLockCount == 1) {
    FDetails = FRequestedDetails;
    FFilter = FRequestedFilter;
    FCalculated.store(FValid, std::memory_order_relaxed);
  }
}

void TSelectionGradient::Unlock() {
  TLockGuard<TLockedObject> Guard(FCriticalSection);
  if (--FLockCount == 0 && FDetails == FRequestedDetails && FFilter == FRequestedFilter)
    FValid = FCalculated.load(std::memory_order_relaxed);
}

void TSelectionGradient::EnsureCalculated() {
  std::lock_guard<std::mutex> Guard(FCalculation);
  // A request that waited here finds the result of the computation it waited for.
  if (!FCalculated.load(std::memory_order_relaxed)) CalculateGradient();
}

void TSelectionGradient::CalculateGradient() {
  TOwned<TFloatColorBitmap> Lab(NewObject<TFloatColorBitmap>());
  {
    TOwned<TColorBitmap> Filtered(NewObject<TColorBitmap>());
    const TColorBitmap* Source = FBitmap;
    TOpeningClosingFilter* const Filter = FFilter ? NewObject<TOpeningClosingFilter>() : nullptr;
    InterfacePtr<IColorFilter> FilterReference(Filter);
    if (Filter) {
      Filtered->Resize(FBitmap->Width(), FBitmap->Height());
      Source = Filtered.get();
    }
    TLabConverter* const Converter = NewObject<TLabConverter>();
    InterfacePtr<IColorToUniformConverter> ConverterReference(Converter);
    Lab->Resize(FBitmap->Width(), FBitmap->Height());
    // Filter and conversion by bands of rows on the engine's workers, each band a few rows at a
    // time, converted while the filtered rows are still in the cache. Both give every row the
    // values of the whole-image operation.
    ParallelSlices(FBitmap->Height(), MinRowsPerBand, [&](int32_t, int32_t Begin, int32_t End) {
      for (int32_t Rows = Begin; Rows < End; Rows += RowsPerStep) {
        const int32_t Last = std::min(End, Rows + RowsPerStep);
        if (Filter) Filter->FilterRows(FBitmap, Filtered.get(), Rows, Last);
        Converter->ConvertRows(Source, Lab.get(), Rows, Last);
      }
    });
  }
  InterfacePtr<IColorToGradientConverter> Converter(NewObject<TGaussianGradientConverter>(FDetails));
  FProgress.StartAction(1.0f, As<IProgressReporter>(Converter));
  Converter->Convert(Lab.get(), FGradient.get(), FXGradient.get(), FYGradient.get());
  FProgress.Finish();
  Lab.reset();
  FRange = Converter->GetRange();
  FCalculationCount.fetch_add(1, std::memory_order_relaxed);
  FCalculated.store(true, std::memory_order_relaxed);
}

}  // namespace varnix
