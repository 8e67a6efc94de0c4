// DrawTextW and text measurement through Pango on a cairo surface over the DC's own pixels.
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace wce::gdi;

namespace {

// One paragraph of text with the units that a mnemonic prefix underlines.
struct Paragraph {
  // Text after prefix handling, without line breaks in multi-line mode; the '&' that marked a
  // mnemonic is already gone.
  std::u16string text;
  // Indexes into `text` in 16-bit units, not bytes; TextLayout converts them for Pango.
  std::vector<std::size_t> underlined;
};

// Splits the text into paragraphs and resolves '&' prefixes: "&&" is one ampersand, "&x" an
// underlined x. In single-line mode line breaks show as blanks.
std::vector<Paragraph> SplitText(std::u16string_view text, UINT format) {
  // "A&&B&x" becomes "A&Bx" with index 3 underlined. The result starts with one paragraph, so
  // empty text still yields a line.
  bool singleLine = (format & DT_SINGLELINE) != 0;
  bool prefixes = (format & DT_NOPREFIX) == 0;
  std::vector<Paragraph> paragraphs(1);
  for (std::size_t k = 0; k < text.size(); ++k) {
    char16_t c = text[k];
    if (c == u'\r' || c == u'\n') {
      if (singleLine) {
        paragraphs.back().text += u' ';
        continue;
      }
      // CR LF counts as one break; a CR or LF alone is a break too. In single-line mode the pair
      // gives two blanks, since each unit is replaced by itself.
      if (c == u'\r' && k + 1 < text.size() && text[k + 1] == u'\n') {
        ++k;
      }
      paragraphs.emplace_back();
      continue;
    }
    // An '&' that is the last unit has nothing to mark and stays in the text as it is.
    if (prefixes && c == u'&' && k + 1 < text.size()) {
      ++k;
      c = text[k];
      if (c != u'&') {
        // Recorded before the character is appended, so the current size is the index it is about
        // to get.
        paragraphs.back().underlined.push_back(paragraphs.back().text.size());
      }
    }
    paragraphs.back().text += c;
  }
  return paragraphs;
}

// One laid-out line and its width in whole pixels. The pointer is borrowed from its PangoLayout
// and is valid only while that layout lives unchanged.
struct Line {
  PangoLayoutLine* line;
  int width;
};

// Lays out the paragraphs with the DC's font; the layouts own the lines.
class TextLayout {
 public:
  // Builds one PangoLayout per paragraph and gathers their lines, wrapped ones included, into one
  // flat list from top to bottom. `wrapWidth` is in pixels.
  TextLayout(const LOGFONTW& font, std::u16string_view text, UINT format, int wrapWidth)
      : metrics_(MeasureFont(font)) {
    PangoFontDescription* description = DescribeFont(font, metrics_);
    for (const Paragraph& paragraph : SplitText(text, format)) {
      PangoLayout* layout = pango_layout_new(SharedPangoContext());
      pango_layout_set_font_description(layout, description);
      std::string utf8 = wce::ToUtf8(paragraph.text);
      pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
      PangoAttrList* attributes = pango_attr_list_new();
      for (std::size_t unit : paragraph.underlined) {
        PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        // Pango attribute ranges are UTF-8 byte offsets, so the prefix is converted and its bytes
        // counted. In "éx" with unit 1 underlined, the range is 2 to 3, because é takes two bytes.
        a->start_index = static_cast<guint>(wce::ToUtf8(paragraph.text.substr(0, unit)).size());
        a->end_index = static_cast<guint>(wce::ToUtf8(paragraph.text.substr(0, unit + 1)).size());
        pango_attr_list_insert(attributes, a);
      }
      if (font.lfUnderline != 0) {
        // An attribute created without a range covers the whole text. The list takes ownership of
        // each inserted attribute.
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      }
      if (font.lfStrikeOut != 0) {
        pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
      }
      pango_layout_set_attributes(layout, attributes);
      pango_attr_list_unref(attributes);
      if ((format & DT_WORDBREAK) != 0 && (format & DT_SINGLELINE) == 0 && wrapWidth > 0) {
        // Pango takes the width in its own units, PANGO_SCALE to the pixel. PANGO_WRAP_WORD_CHAR
        // breaks between words, and inside a word only when it does not fit on a line by itself.
        pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      }
      // Takes over the reference from pango_layout_new; the destructor drops it.
      layouts_.push_back(layout);
      for (int k = 0; k < pango_layout_get_line_count(layout); ++k) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, k);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        // Rounded up so that a fraction of a pixel still counts: 10241 Pango units are 11 pixels,
        // 10240 are 10.
        lines_.push_back(Line{line, PANGO_PIXELS_CEIL(logical.width)});
      }
    }
    pango_font_description_free(description);
  }
  ~TextLayout() {
    for (PangoLayout* layout : layouts_) {
      g_object_unref(layout);
    }
  }
  // A copy would hold the same PangoLayout pointers and release them a second time.
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  const FontMetrics& metrics() const { return metrics_; }
  const std::vector<Line>& lines() const { return lines_; }
  // Uses the font's line height, the same step Render advances by, so measured and drawn heights
  // agree: three lines of 16 pixels are 48.
  int height() const { return metrics_.height * static_cast<int>(lines_.size()); }
  int width() const {
    int w = 0;
    for (const Line& line : lines_) {
      w = std::max(w, line.width);
    }
    return w;
  }

 private:
  FontMetrics metrics_;
  std::vector<PangoLayout*> layouts_;
  std::vector<Line> lines_;
};

void SetSource(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0,
                       GetBValue(color) / 255.0);
}

// Draws a finished layout into the DC's pixels. `rect` is in logical coordinates, `clip` in
// surface pixels. The format bits used here only place and clip the lines; wrapping and prefixes
// were settled when the layout was built.
void Render(DeviceContext& dc, const TextLayout& layout, const RECT& rect, UINT format) {
  // With DT_NOCLIP the rectangle is the whole surface in logical coordinates: origin 10 and width
  // 100 give -10 to 90.
  RECT clip = (format & DT_NOCLIP) != 0
                  ? DeviceRect(dc, -dc.origin.x, -dc.origin.y, dc.surface.width - dc.origin.x,
                               dc.surface.height - dc.origin.y)
                  : DeviceRect(dc, rect.left, rect.top, rect.right, rect.bottom);
  if (clip.right <= clip.left) {
    return;
  }
  // cairo works directly on the DC's memory, without a copy. Its stride is in bytes while the DC's
  // counts 32-bit pixels, hence the factor 4.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(dc.surface.pixels), CAIRO_FORMAT_RGB24, dc.surface.width,
      dc.surface.height, dc.surface.stride * 4);
  cairo_t* cr = cairo_create(surface);
  // The clip is set before the translation because it is already in surface pixels; the text
  // positions that follow are logical.
  cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(cr);
  cairo_translate(cr, dc.origin.x, dc.origin.y);

  int pitch = layout.metrics().height;
  int top = rect.top;
  if ((format & DT_SINGLELINE) != 0 && (format & DT_VCENTER) != 0) {
    // A rectangle from 10 to 40 with a 16-pixel line starts the text at 10 + (30 - 16) / 2 = 17.
    top = rect.top + (rect.bottom - rect.top - pitch) / 2;
  } else if ((format & DT_SINGLELINE) != 0 && (format & DT_BOTTOM) != 0) {
    top = rect.bottom - pitch;
  }
  for (const Line& line : layout.lines()) {
    int x = rect.left;
    if ((format & DT_CENTER) != 0) {
      x = rect.left + (rect.right - rect.left - line.width) / 2;
    } else if ((format & DT_RIGHT) != 0) {
      x = rect.right - line.width;
    }
    // The background goes behind each line's own width and height, not the whole rectangle, and
    // before the glyphs so that it does not cover them.
    if (dc.bkMode == OPAQUE) {
      SetSource(cr, dc.bkColor);
      cairo_rectangle(cr, x, top, line.width, pitch);
      cairo_fill(cr);
    }
    SetSource(cr, dc.textColor);
    // Pango draws a line from its baseline, so the ascent is added to the line's top.
    cairo_move_to(cr, x, top + layout.metrics().ascent);
    pango_cairo_show_layout_line(cr, line.line);
    top += pitch;
  }
  cairo_destroy(cr);
  // Pending drawing must reach the memory before the loop below changes the pixels directly.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  // cairo may set the unused top byte; the surfaces keep it clear.
  for (LONG y = clip.top; y < clip.bottom; ++y) {
    std::uint32_t* row = dc.surface.pixels + std::size_t(y) * dc.surface.stride;
    for (LONG x = clip.left; x < clip.right; ++x) {
      row[x] &= 0xFFFFFF;
    }
  }
}

// The last few layouts, kept for drawing the same text again: the Today item draws its line anew
// whenever the store changes, and most changes leave the shown figures as they were. A layout
// depends only on the font, the text, the format and the wrapping width (the Pango context is
// shared and never changes), so a kept one draws the same pixels.
class LayoutCache {
 public:
  // Returns the kept layout for these arguments or builds one. The reference holds until a later
  // call evicts the entry, so callers keep TextLock while they use it.
  const TextLayout& Get(const LOGFONTW& font, std::u16string_view text, UINT format,
                        int wrapWidth) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      if (entry.format == format && entry.wrapWidth == wrapWidth && entry.text == text &&
          std::memcmp(&entry.font, &font, sizeof font) == 0) {
        // Moves entry i to the front and shifts those before it back by one: A B C D with i = 2
        // becomes C A B D. `entry` then names another element, so the result is taken from the
        // front.
        std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return *entries_.front().layout;
      }
    }
    if (entries_.size() == kKept) {
      // The last entry is the least recently used; dropping it releases its Pango layouts.
      entries_.pop_back();
    }
    entries_.insert(entries_.begin(),
                    Entry{font, std::u16string(text), format, wrapWidth,
                          std::make_unique<TextLayout>(font, text, format, wrapWidth)});
    return *entries_.front().layout;
  }

 private:
  static constexpr std::size_t kKept = 8;
  struct Entry {
    LOGFONTW font;
    std::u16string text;
    UINT format;
    int wrapWidth;
    // Held by pointer so that rotating or inserting entries moves only the pointer and TextLayout,
    // which cannot be copied, stays in place.
    std::unique_ptr<TextLayout> layout;
  };
  std::vector<Entry> entries_;  // the most recently used first
};

// Used under TextLock.
LayoutCache& Layouts() {
  // Never deleted, so no Pango object is released by static destruction at exit.
  static LayoutCache* cache = new LayoutCache;
  return *cache;
}

// A negative length means the text ends at its terminating zero; null gives an empty view.
std::u16string_view TextOf(LPCWSTR text, int length) {
  if (text == nullptr) {
    return {};
  }
  return length < 0 ? std::u16string_view(text) : std::u16string_view(text, length);
}

}  // namespace

int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr || rect == nullptr || (text == nullptr && length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held to the end of the function, because `layout` refers into the shared cache.
  std::lock_guard<std::recursive_mutex> guard(TextLock());
  const TextLayout& layout =
      Layouts().Get(d->font->logFont, TextOf(text, length), format, rect->right - rect->left);
  // Measuring only: the right and bottom edges are moved to fit and nothing is drawn. The width
  // passed in has already served as the wrapping width.
  if ((format & DT_CALCRECT) != 0) {
    rect->right = rect->left + layout.width();
    rect->bottom = rect->top + layout.height();
    return layout.height();
  }
  Render(*d, layout, *rect, format);
  return layout.height();
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr || size == nullptr || length < 0 || (text == nullptr && length != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> guard(TextLock());
  const TextLayout& layout =
      Layouts().Get(d->font->logFont, TextOf(text, length), DT_SINGLELINE | DT_NOPREFIX, 0);
  size->cx = layout.width();
  size->cy = layout.metrics().height;
  return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  DeviceContext* d = LookupDC(dc);
  if (d == nullptr || metrics == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> guard(TextLock());
  const LOGFONTW& font = d->font->logFont;
  FontMetrics m = MeasureFont(font);
  *metrics = TEXTMETRICW{};
  metrics->tmHeight = m.height;
  metrics->tmAscent = m.ascent;
  metrics->tmDescent = m.descent;
  // The part of the line height beyond the em size, never negative: height 19 with an em of 16.4
  // pixels gives 19 - 16 = 3.
  metrics->tmInternalLeading = std::max(0, m.height - static_cast<int>(std::lround(m.emPixels)));
  metrics->tmAveCharWidth = m.aveCharWidth;
  metrics->tmMaxCharWidth = m.maxCharWidth;
  // A weight of zero or less names no particular weight and is reported as normal.
  metrics->tmWeight = font.lfWeight <= 0 ? FW_NORMAL : font.lfWeight;
  metrics->tmDigitizedAspectX = d->dpiX;
  metrics->tmDigitizedAspectY = d->dpiY;
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFFFC;
  metrics->tmDefaultChar = u'?';
  metrics->tmBreakChar = u' ';
  metrics->tmItalic = font.lfItalic;
  metrics->tmUnderlined = font.lfUnderline;
  metrics->tmStruckOut = font.lfStrikeOut;
  metrics->tmCharSet = font.lfCharSet;
  return TRUE;
}
