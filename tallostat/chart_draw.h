// A small drawing helper for the history's charts: a cairo surface chosen by the file's extension
// (PNG, SVG or PDF), text through Pango with the project's own fonts, and the charts' colours and
// axis scale. The chart kinds draw on it; it knows nothing of history.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

// Pango's types by name only: glib's TRUE and FALSE must not come before the layer's own in the
// files that include this one.
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;

namespace chart {

struct Colour {
  double r, g, b;
};
// Received, sent and unknown direction, the same in every chart and in the legend.
constexpr Colour kReceived{0.23, 0.47, 0.77};
constexpr Colour kSent{0.91, 0.57, 0.18};
constexpr Colour kUnsplit{0.62, 0.62, 0.62};
constexpr Colour kAllowance{0.80, 0.13, 0.13};
constexpr Colour kInk{0.13, 0.13, 0.13};
constexpr Colour kFaint{0.45, 0.45, 0.45};
constexpr Colour kGrid{0.88, 0.88, 0.88};

enum class Align { Left, Centre, Right };

class Canvas {
 public:
  Canvas() = default;
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // A surface for `file` of width x height points (pixels in a PNG); the format follows the
  // extension: .png, .svg or .pdf. False, with `error` said, for another extension or when the
  // file cannot be created.
  bool Open(const std::string& file, int width, int height, std::string& error);
  // Writes and closes the file. False, with `error` said, when it could not be written.
  bool Finish(std::string& error);

  cairo_t* Cairo() { return cr_; }
  void Fill(double x, double y, double width, double height, Colour colour);
  void Line(double x0, double y0, double x1, double y1, Colour colour, double width,
            bool dashed = false);
  // Text of `pixels` em size with its top at y, placed by `align` against x; `bold` for titles.
  // Returns the text's width.
  double Text(const std::string& text, double x, double y, double pixels, Colour colour,
              Align align = Align::Left, bool bold = false);
  double TextWidth(const std::string& text, double pixels, bool bold = false);

 private:
  PangoLayout* Layout(const std::string& text, double pixels, bool bold);

  std::string file_;
  bool png_ = false;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoContext* context_ = nullptr;
};

// The legend's colour boxes and words in one line that ends at `right`, its text's top at y.
struct LegendItem {
  const char* Word;
  Colour Swatch;
};
void Legend(Canvas& canvas, double right, double y, const std::vector<LegendItem>& items);

// An axis from 0 to a round number at or above `largest` bytes, in steps that read well: 1, 2 or
// 5 times a power of ten of the unit (K, M or G) that the largest value is written in.
struct Scale {
  std::uint64_t Top = 1;
  std::uint64_t Step = 1;
  std::uint64_t Unit = 1;  // 1024, 1048576 or 1073741824
  const char* UnitName = "K";
};
Scale ScaleFor(std::uint64_t largest);
// "500M", "1.5G": an axis value in the scale's unit, as short as it can be.
std::string AxisLabel(std::uint64_t bytes, const Scale& scale);

}  // namespace chart
