// The private font set and the metrics of faces, shared by the text functions and their tests.
#pragma once

// The layer's own TRUE and FALSE come before glib's macros of the same names.
#include "platform/gdi.h"

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include <mutex>
#include <string>
#include <vector>

namespace wce::gdi {

// The files the programs' faces come from: Tahoma (regular and bold) and the two CJK faces.
const std::vector<std::string>& ProjectFontFiles();

// A fontconfig configuration of our own: the given files, the aliases and the pinned rendering
// settings. When a file cannot be added, the system's font directories are added as well, so that
// text still finds some face. Null only when fontconfig itself fails.
FcConfig* BuildFontConfig(const std::vector<std::string>& fontFiles);

// The same configuration, with the files registered through fontconfig's cache under `cacheRoot`
// (see fonts.cpp): the same faces in the same order, scanned once per change of the files instead
// of at every start. Without a usable `cacheRoot`, or when one of the files is missing, exactly
// BuildFontConfig.
FcConfig* BuildCachedFontConfig(const std::vector<std::string>& fontFiles,
                                const std::string& cacheRoot);

// Where the user's caches live: $XDG_CACHE_HOME when absolute, else ~/.cache. Empty when unknown.
std::string UserCacheDirectory();

// Cell metrics of a LOGFONT in pixels, by the device's rule: the em size from a negative height,
// or the em size that makes usWinAscent + usWinDescent equal a positive height.
struct FontMetrics {
  double emPixels = 0;
  int ascent = 0;
  int descent = 0;
  int height = 0;  // the line pitch
  int aveCharWidth = 0;
  int maxCharWidth = 0;
};
FontMetrics MeasureFont(const LOGFONTW& font);  // with TextLock held

// Pango and the face cache are not thread-safe; every use of them holds this lock.
std::recursive_mutex& TextLock();
// The process's Pango context over the private configuration. Call with TextLock held.
PangoContext* SharedPangoContext();
// A Pango description of the LOGFONT at the em size of its metrics.
PangoFontDescription* DescribeFont(const LOGFONTW& font, const FontMetrics& metrics);

}  // namespace wce::gdi
