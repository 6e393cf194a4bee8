#include "gimp/GimpDocument.h"

#include <libgimp/gimp.h>

#include <algorithm>
#include <numeric>

#include "common/LogFile.h"

namespace varnix {

namespace {

// A PDB call that failed: GIMP's own message.
[[noreturn]] void FailCall(const char* Procedure) {
  const char* Error = gimp_get_pdb_error();
  throw Exception(Format("%s failed: %s", Procedure, Error && *Error ? Error : "no reason given"));
}

void Check(gboolean Done, const char* Procedure) {
  if (!Done) FailCall(Procedure);
}

// The GEGL buffer of a drawable, released with its owner (which flushes what was written).
class TBuffer {
 public:
  TBuffer(int32_t Drawable, bool Shadow)
      : FBuffer(Shadow ? gimp_drawable_get_shadow_buffer(Drawable) : gimp_drawable_get_buffer(Drawable)) {
    if (!FBuffer) throw Exception(Format("the pixels of drawable %d cannot be reached", Drawable));
  }
  ~TBuffer() { g_object_unref(FBuffer); }
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  GeglBuffer* Get() const { return FBuffer; }

 private:
  GeglBuffer* FBuffer;
};

// The part of a drawable that lies on the canvas, in drawable and canvas coordinates.
struct TOverlap {
  int32_t OffsetX = 0, OffsetY = 0;  // the drawable's origin on the canvas
  int32_t Width = 0, Height = 0;     // the drawable's size
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;  // on the canvas
  bool Empty() const { return Right <= Left || Bottom <= Top; }
};

TOverlap Overlap(int32_t Drawable, int32_t CanvasWidth, int32_t CanvasHeight) {
  TOverlap O;
  gint X = 0, Y = 0;
  Check(gimp_drawable_offsets(Drawable, &X, &Y), "gimp-drawable-offsets");
  O.OffsetX = X;
  O.OffsetY = Y;
  O.Width = gimp_drawable_width(Drawable);
  O.Height = gimp_drawable_height(Drawable);
  O.Left = std::max(0, X);
  O.Top = std::max(0, Y);
  O.Right = static_cast<int32_t>(std::min<int64_t>(CanvasWidth, int64_t(X) + O.Width));
  O.Bottom = static_cast<int32_t>(std::min<int64_t>(CanvasHeight, int64_t(Y) + O.Height));
  return O;
}

// The layout a document is read in: the image's base type with alpha, at the sample type that
// keeps its precision.
struct TReadLayout {
  std::string Encoding;  // a babl encoding such as "R'G'B'A u16"
  TImageColorSpace ColorSpace = icRGB;
  TImageDepth Depth = id8Bits;
  bool Indexed = false;
};

TReadLayout ReadLayout(int32_t Image) {
  TReadLayout L;
  std::string Type = "float";
  L.Depth = id32BitsFloat;
  switch (gimp_image_get_precision(Image)) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U8_GAMMA:
      Type = "u8";
      L.Depth = id8Bits;
      break;
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U16_GAMMA:
      Type = "u16";
      L.Depth = id16Bits;
      break;
    default:  // 32-bit integer, half, single and double float
      break;
  }
  const GimpImageBaseType Base = gimp_image_base_type(Image);
  L.ColorSpace = Base == GIMP_GRAY ? icGray : icRGB;
  L.Indexed = Base == GIMP_INDEXED;
  L.Encoding = std::string(Base == GIMP_GRAY ? "Y'A " : "R'G'B'A ") + Type;
  return L;
}

// Drawable (a layer, channel or layer mask of Image) on a new canvas-sized image; transparent
// where it does not reach.
TImage ReadOnCanvas(int32_t Image, int32_t Drawable, const TReadLayout& Layout) {
  const int32_t W = gimp_image_width(Image), H = gimp_image_height(Image);
  TImage Canvas;
  Canvas.Allocate(W, H, Layout.ColorSpace, Layout.Depth, iaUnassociated);
  Canvas.Indexed = Layout.Indexed;

  // The samples keep the colour space libgimp gives a layer's buffer (the image's profile), so
  // that no colour is converted here; the profile itself goes with them.
  const Babl* Space = nullptr;
  if (!Layout.Indexed && gimp_item_is_layer(Drawable)) {
    if (GimpColorProfile* Profile = gimp_image_get_color_profile(Image)) {
      Space = babl_format_get_space(gimp_drawable_get_format(Drawable));
      gsize Length = 0;
      const guint8* Icc = gimp_color_profile_get_icc_profile(Profile, &Length);
      if (Icc) Canvas.IccProfile.assign(Icc, Icc + Length);
      g_object_unref(Profile);
    }
  }
  const Babl* Format = babl_format_with_space(Layout.Encoding.c_str(), Space);

  const TOverlap O = Overlap(Drawable, W, H);
  if (O.Empty()) return Canvas;
  const TBuffer Buffer(Drawable, false);
  const GeglRectangle Rect{O.Left - O.OffsetX, O.Top - O.OffsetY, O.Right - O.Left, O.Bottom - O.Top};
  gegl_buffer_get(Buffer.Get(), &Rect, 1.0, Format, Canvas.Row(O.Top) + static_cast<size_t>(O.Left) * Canvas.PixelSize(),
                  static_cast<gint>(Canvas.RowSize()), GEGL_ABYSS_NONE);
  return Canvas;
}

std::string ItemName(int32_t Item) {
  gchar* Name = gimp_item_get_name(Item);
  std::string Result = Name ? Name : "";
  g_free(Name);
  return Result;
}

// The values v / 255 for v = 0 .. 255 in the sample type Type, one after the other: what an
// 8-bit mask or alpha value is in a drawable of that type (a type conversion only, no tone
// curve, as alpha and masks have none).
std::vector<uint8_t> SampleTable(const Babl* Type) {
  const Babl* From = babl_format_new(babl_model("Y"), babl_type("u8"), babl_component("Y"), nullptr);
  const Babl* To = babl_format_new(babl_model("Y"), Type, babl_component("Y"), nullptr);
  uint8_t In[256];
  std::iota(In, In + 256, 0);
  std::vector<uint8_t> Out(256 * static_cast<size_t>(babl_format_get_bytes_per_pixel(To)));
  babl_process(babl_fish(From, To), In, Out.data(), 256);
  return Out;
}

// Sets the last component (the alpha of a layer, the value of a channel) of Drawable's pixels on
// the canvas to Plane's values and writes every pixel, in the drawable's own format so that the
// other components keep their exact samples, into its buffer or its shadow buffer.
void WriteLastComponent(int32_t Drawable, const std::vector<uint8_t>& Plane, int32_t CanvasWidth,
                        int32_t CanvasHeight, bool Shadow) {
  const Babl* Format = gimp_drawable_get_format(Drawable);
  const int32_t Components = babl_format_get_n_components(Format);
  const size_t PixelSize = static_cast<size_t>(babl_format_get_bytes_per_pixel(Format));
  const size_t SampleSize = PixelSize / static_cast<size_t>(Components);
  const std::vector<uint8_t> Table = SampleTable(babl_format_get_type(Format, Components - 1));

  const TOverlap O = Overlap(Drawable, CanvasWidth, CanvasHeight);
  const GeglRectangle All{0, 0, O.Width, O.Height};
  std::vector<uint8_t> Pixels;
  GuardAllocation([&] { Pixels.resize(static_cast<size_t>(O.Width) * O.Height * PixelSize); });
  {
    const TBuffer Source(Drawable, false);
    gegl_buffer_get(Source.Get(), &All, 1.0, Format, Pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  }
  for (int32_t Y = O.Top; Y < O.Bottom; ++Y) {
    const uint8_t* V = Plane.data() + static_cast<size_t>(Y) * CanvasWidth;
    uint8_t* P = Pixels.data() + (static_cast<size_t>(Y - O.OffsetY) * O.Width + (O.Left - O.OffsetX)) * PixelSize +
                 (PixelSize - SampleSize);
    for (int32_t X = O.Left; X < O.Right; ++X, P += PixelSize)
      std::copy_n(Table.data() + V[X] * SampleSize, SampleSize, P);
  }
  const TBuffer Target(Drawable, Shadow);
  gegl_buffer_set(Target.Get(), &All, 0, Format, Pixels.data(), GEGL_AUTO_ROWSTRIDE);
}

// Keeps one undo group open on an image for its lifetime.
class TUndoGroup {
 public:
  explicit TUndoGroup(int32_t Image) : FImage(Image) { Check(gimp_image_undo_group_start(Image), "gimp-image-undo-group-start"); }
  ~TUndoGroup() { gimp_image_undo_group_end(FImage); }
  TUndoGroup(const TUndoGroup&) = delete;
  TUndoGroup& operator=(const TUndoGroup&) = delete;

 private:
  int32_t FImage;
};

}  // namespace

std::unique_ptr<THostDocument> ReadGimpDocument(int32_t Image, int32_t Drawable, bool WithComposite) {
  const TReadLayout Layout = ReadLayout(Image);
  const TImage Target = ReadOnCanvas(Image, Drawable, Layout);
  TImage Composite;
  THostDocumentOptions Options;
  if (WithComposite && !Layout.Indexed) {
    const gint32 Visible = gimp_layer_new_from_visible(Image, Image, "Varnix composite");
    if (Visible < 0) FailCall("gimp-layer-new-from-visible");
    try {
      Composite = ReadOnCanvas(Image, Visible, Layout);
    } catch (...) {
      gimp_item_delete(Visible);
      throw;
    }
    gimp_item_delete(Visible);
    Options.Composite = &Composite;
  }
  return std::make_unique<THostDocument>(std::vector<const TImage*>{&Target},
                                         std::vector<std::string>{ItemName(Drawable)}, Options);
}

std::string CutOutRefusal(int32_t Drawable) {
  if (!gimp_item_is_layer(Drawable))
    return "Varnix Cut-out changes the transparency of a layer; choose a layer instead of a channel or mask.";
  if (gimp_item_is_group(Drawable)) return "Varnix Cut-out cannot change the pixels of a layer group.";
  if (gimp_item_get_lock_content(Drawable)) return "Varnix Cut-out cannot change the layer: its pixels are locked.";
  if (gimp_layer_get_lock_alpha(Drawable))
    return "Varnix Cut-out cannot change the layer's transparency: its alpha channel is locked.";
  return std::string();
}

void WriteGimpSelection(int32_t Image, const std::vector<uint8_t>& Mask) {
  const int32_t W = gimp_image_width(Image), H = gimp_image_height(Image);
  const gint32 ActiveLayer = gimp_image_get_active_layer(Image);
  const gint32 ActiveChannel = gimp_image_get_active_channel(Image);
  const TUndoGroup Undo(Image);
  // The mask goes into a channel of its own, which then replaces the selection: GIMP's own way
  // to a new selection, with its undo step and its outline updated.
  GimpRGB Black;
  gimp_rgba_set(&Black, 0, 0, 0, 1);
  const gint32 Channel = gimp_channel_new(Image, "Varnix selection", W, H, 50.0, &Black);
  if (Channel < 0) FailCall("gimp-channel-new");
  if (!gimp_image_insert_channel(Image, Channel, -1, 0)) {
    gimp_item_delete(Channel);
    FailCall("gimp-image-insert-channel");
  }
  try {
    WriteLastComponent(Channel, Mask, W, H, false);
    // Selecting follows the context's feathering; the mask is already soft.
    gimp_context_push();
    gimp_context_set_feather(FALSE);
    const gboolean Selected = gimp_image_select_item(Image, GIMP_CHANNEL_OP_REPLACE, Channel);
    gimp_context_pop();
    Check(Selected, "gimp-image-select-item");
  } catch (...) {
    gimp_image_remove_channel(Image, Channel);
    throw;
  }
  Check(gimp_image_remove_channel(Image, Channel), "gimp-image-remove-channel");
  // The channel became the active drawable while it was there.
  if (ActiveChannel >= 0)
    gimp_image_set_active_channel(Image, ActiveChannel);
  else if (ActiveLayer >= 0)
    gimp_image_set_active_layer(Image, ActiveLayer);
}

void WriteGimpTransparency(int32_t Image, int32_t Layer, const std::vector<uint8_t>& Alpha) {
  const int32_t W = gimp_image_width(Image), H = gimp_image_height(Image);
  const TUndoGroup Undo(Image);
  if (!gimp_drawable_has_alpha(Layer)) Check(gimp_layer_add_alpha(Layer), "gimp-layer-add-alpha");
  WriteLastComponent(Layer, Alpha, W, H, true);
  Check(gimp_drawable_merge_shadow(Layer, TRUE), "gimp-drawable-merge-shadow");
  Check(gimp_drawable_update(Layer, 0, 0, gimp_drawable_width(Layer), gimp_drawable_height(Layer)),
        "gimp-drawable-update");
}

}  // namespace varnix
