// The charts' surface, text and scale. Text goes through the same private fontconfig set as the
// programs' own drawing (platform/gdi/fonts.cpp): the Tahoma-compatible face, with a CJK face for
// Chinese connection names, and rendering settings that the user's configuration cannot change.
#include "tallostat/chart_draw.h"

// The layer's TRUE and FALSE come before glib's macros of the same names.
#include "platform/gdi/fonts.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstdio>

namespace chart {
namespace {

// Built on the first call and kept until the program ends, so all canvases share one font map;
// callers must not release it.
PangoFontMap* ProjectFontMap() {
  static PangoFontMap* map = [] {
    PangoFontMap* fonts = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    // Cairo may be built without its FreeType backend; the default map then stands in, and the
    // type check below keeps the fontconfig cast away from a map of another kind.
    if (fonts == nullptr) {
      fonts = pango_cairo_font_map_new();
    }
    FcConfig* config = wce::gdi::BuildFontConfig(wce::gdi::ProjectFontFiles());
    if (PANGO_IS_FC_FONT_MAP(fonts) && config != nullptr) {
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fonts), config);
      FcConfigDestroy(config);  // the font map holds its own reference
    }
    return fonts;
  }();
  return map;
}

// Only `text` is lowered, and only its ASCII letters, so `end` must be given in lower case:
// "Chart.PNG" matches ".png".
bool EndsWith(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) {
    return false;
  }
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != end[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The null checks cover a canvas that was never opened or whose Open failed partway.
Canvas::~Canvas() {
  if (context_ != nullptr) {
    g_object_unref(context_);
  }
  if (cr_ != nullptr) {
    cairo_destroy(cr_);
  }
  if (surface_ != nullptr) {
    cairo_surface_destroy(surface_);
  }
}

// Call once per canvas, before any drawing. After a false return there is no cairo context, so
// neither the drawing methods nor Finish may be called.
bool Canvas::Open(const std::string& file, int width, int height, std::string& error) {
  file_ = file;
  if (EndsWith(file, ".png")) {
    png_ = true;
    // A PNG is drawn in memory and its file is first touched in Finish, so an unwritable path
    // passes here and is reported there.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  } else if (EndsWith(file, ".svg")) {
    surface_ = cairo_svg_surface_create(file.c_str(), width, height);
  } else if (EndsWith(file, ".pdf")) {
    surface_ = cairo_pdf_surface_create(file.c_str(), width, height);
  } else {
    error = "cannot tell the chart's format from " + file +
            ": name a file ending in .png, .svg or .pdf, or - for the terminal.";
    return false;
  }
  // Cairo returns a surface in an error state rather than null, so the status has to be asked.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    error = "cannot write the chart to " + file + ": " +
            cairo_status_to_string(cairo_surface_status(surface_)) +
            ". Check that its directory exists and that you may write there.";
    return false;
  }
  cr_ = cairo_create(surface_);
  context_ = pango_font_map_create_context(ProjectFontMap());
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  // A new image surface is black and a new SVG or PDF page is empty; this gives all three the same
  // white ground.
  Fill(0, 0, width, height, {1, 1, 1});
  return true;
}

bool Canvas::Finish(std::string& error) {
  // A cairo context keeps its first error, so this one check catches a failure in any earlier
  // drawing call.
  cairo_status_t status = cairo_status(cr_);
  if (status == CAIRO_STATUS_SUCCESS && png_) {
    status = cairo_surface_write_to_png(surface_, file_.c_str());
  }
  if (status == CAIRO_STATUS_SUCCESS) {
    // Finishing flushes the SVG or PDF output, so a full disk may show only in the status read
    // afterwards. The PNG must be written before this, as a finished surface can no longer be
    // used.
    cairo_surface_finish(surface_);
    status = cairo_surface_status(surface_);
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    error = "cannot write the chart to " + file_ + ": " + cairo_status_to_string(status) +
            ". Check that its directory exists, that you may write there and that the disk has "
            "room.";
    return false;
  }
  return true;
}

void Canvas::Fill(double x, double y, double width, double height, Colour colour) {
  cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
  cairo_rectangle(cr_, x, y, width, height);
  cairo_fill(cr_);
}

void Canvas::Line(double x0, double y0, double x1, double y1, Colour colour, double width,
                  bool dashed) {
  // Save and restore keep the line width and dashes from reaching later strokes, including those
  // made through Cairo().
  cairo_save(cr_);
  cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr_, width);
  if (dashed) {
    const double dashes[] = {6, 4};
    cairo_set_dash(cr_, dashes, 2, 0);
  }
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

// The caller owns the returned layout and must release it with g_object_unref.
PangoLayout* Canvas::Layout(const std::string& text, double pixels, bool bold) {
  pango_cairo_update_context(cr_, context_);
  PangoLayout* layout = pango_layout_new(context_);
  PangoFontDescription* font = pango_font_description_from_string("Tahoma");
  // An absolute size is in device units, not points, so the screen's resolution does not scale it:
  // 12 pixels become 12 * 1024 Pango units.
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  return layout;
}

double Canvas::TextWidth(const std::string& text, double pixels, bool bold) {
  PangoLayout* layout = Layout(text, pixels, bold);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return width;
}

double Canvas::Text(const std::string& text, double x, double y, double pixels, Colour colour,
                    Align align, bool bold) {
  PangoLayout* layout = Layout(text, pixels, bold);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  // With x = 100 and a text 51 wide, Left starts at 100, Centre at 74.5 and Right at 49.
  double left = align == Align::Left ? x : (align == Align::Centre ? x - width / 2.0 : x - width);
  cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
  // Whole coordinates keep a PNG's text on the pixel grid; the 74.5 above becomes 75.
  cairo_move_to(cr_, std::round(left), std::round(y));
  pango_cairo_show_layout(cr_, layout);
  g_object_unref(layout);
  return width;
}

// Items are drawn last to first, so they read in the vector's order. With `right` = 500 and a last
// word 50 wide, the word starts at 450, its box covers 432 to 444, and the word before it ends at
// 416.
void Legend(Canvas& canvas, double right, double y, const std::vector<LegendItem>& items) {
  constexpr double kPixels = 12;
  double x = right;
  // Laid out from the right edge leftwards so that the legend ends where the plot ends.
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    x -= canvas.TextWidth(item->Word, kPixels);
    canvas.Text(item->Word, x, y, kPixels, kInk);
    x -= 18;
    canvas.Fill(x, y + 2, 12, 12, item->Swatch);
    x -= 16;
  }
}

// For 500M the unit is M and the value 500: a quarter is 125, the magnitude 100, and the first
// factor to reach 125 is 2. The step is 200M, three steps are needed, and Top is 600M.
Scale ScaleFor(std::uint64_t largest) {
  Scale scale;
  if (largest >= (std::uint64_t{1} << 30)) {
    scale.Unit = std::uint64_t{1} << 30;
    scale.UnitName = "G";
  } else if (largest >= (std::uint64_t{1} << 20)) {
    scale.Unit = std::uint64_t{1} << 20;
    scale.UnitName = "M";
  } else {
    scale.Unit = 1024;
    scale.UnitName = "K";
  }
  double value = static_cast<double>(largest) / static_cast<double>(scale.Unit);
  // About four steps up to the largest value, each 1, 2 or 5 times a power of ten.
  double raw = std::max(value / 4.0, 0.01);
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  // The factor 10 serves quarters above five magnitudes: 32K gives a quarter of 8 and so a step of
  // 10K.
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    step = factor * magnitude;
    if (step >= raw) {
      break;
    }
  }
  // The small subtraction stops a quotient a hair above a whole number from adding an empty step.
  // At least one step remains, so Top is above zero even when `largest` is 0.
  double steps = std::max(1.0, std::ceil(value / step - 1e-9));
  // The step is rounded to whole bytes before Top is multiplied out, so Top is an exact multiple
  // of it: 0.2G is 214748364.8 bytes and becomes 214748365.
  scale.Step = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::llround(step * static_cast<double>(scale.Unit))));
  scale.Top = scale.Step * static_cast<std::uint64_t>(steps);
  return scale;
}

std::string AxisLabel(std::uint64_t bytes, const Scale& scale) {
  char text[32];
  // Six significant digits hide that rounding and drop trailing zeros, so 214748365 bytes read
  // "0.2G".
  std::snprintf(text, sizeof text, "%.6g%s",
                static_cast<double>(bytes) / static_cast<double>(scale.Unit), scale.UnitName);
  return text;
}

}  // namespace chart
