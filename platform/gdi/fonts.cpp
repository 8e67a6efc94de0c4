#include "platform/gdi/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <tuple>

namespace wce::gdi {
namespace {

// Embedded rather than installed, so that no file next to the program can be lost or edited.
// The "font" match pins the rendering settings that a user's own configuration would otherwise
// decide, which keeps pictures identical from run to run and machine to machine.
constexpr char kFontConfigXml[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <alias binding="same"><family>宋体</family><prefer><family>AR PL UMing CN</family></prefer></alias>
  <alias binding="same"><family>SimSun</family><prefer><family>AR PL UMing CN</family></prefer></alias>
  <alias binding="same"><family>sans-serif</family><prefer><family>Tahoma</family></prefer></alias>
  <alias binding="same"><family>serif</family><prefer><family>Tahoma</family></prefer></alias>
  <match target="pattern">
    <edit name="family" mode="append_last" binding="weak">
      <string>Tahoma</string>
      <string>WenQuanYi Micro Hei</string>
      <string>AR PL UMing CN</string>
    </edit>
  </match>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="lcdfilter" mode="assign"><const>lcdnone</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
)";

// Tahoma's own proportions, used when no face can be opened at all.
constexpr double kFallbackUnitsPerEm = 2048;
constexpr double kFallbackWinAscent = 2049;
constexpr double kFallbackWinDescent = 423;

struct FaceMetrics {
  double unitsPerEm = kFallbackUnitsPerEm;
  double winAscent = kFallbackWinAscent;
  double winDescent = kFallbackWinDescent;
  double avgCharWidth = 0;
  double maxAdvance = 0;
};

// Registering a font file makes fontconfig open and scan it: some 50 million instructions for the
// four files, at every start of every program. fontconfig keeps what it scanned in its cache, but
// only for directories. So the files are registered through a directory of links to them in the
// user's cache, named after the files' identities (device, inode, size, time), whose scan
// fontconfig writes to the user's own fontconfig cache once and reads at every later start. A
// changed font file gives a new name and so a new scan. The links are named in the files' order,
// which is the order fontconfig lists a directory in, so that ties between faces fall as before.
std::string LinkDirectoryName(const std::vector<std::string>& fontFiles) {
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&](const void* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    }
  };
  for (const std::string& file : fontFiles) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      return {};
    }
    mix(file.data(), file.size() + 1);
    const std::uint64_t identity[] = {
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(status.st_mtime),
        static_cast<std::uint64_t>(status.st_mtim.tv_nsec)};
    mix(identity, sizeof identity);
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

std::string LinkName(std::size_t place, const std::string& file) {
  return std::to_string(place) + "-" + file.substr(file.rfind('/') + 1);
}

// The directory of links under `cacheRoot`, made when missing; empty when it cannot be had.
std::string LinkDirectory(const std::vector<std::string>& fontFiles, const std::string& cacheRoot) {
  const std::string name = LinkDirectoryName(fontFiles);
  if (name.empty() || cacheRoot.empty() || cacheRoot[0] != '/') {
    return {};
  }
  const std::string parent = cacheRoot + "/wce-fonts";
  const std::string directory = parent + "/" + name;
  struct stat status {};
  if (::lstat(directory.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() ? directory : std::string();
  }
  ::mkdir(cacheRoot.c_str(), 0700);
  ::mkdir(parent.c_str(), 0700);
  // Made whole under a private name and renamed into place, so that two programs starting at once
  // never see half of it.
  std::string scratch = parent + "/.new-XXXXXX";
  if (::mkdtemp(scratch.data()) == nullptr) {
    return {};
  }
  bool made = true;
  for (std::size_t i = 0; i < fontFiles.size() && made; ++i) {
    made =
        ::symlink(fontFiles[i].c_str(), (scratch + "/" + LinkName(i, fontFiles[i])).c_str()) == 0;
  }
  if (made && ::rename(scratch.c_str(), directory.c_str()) == 0) {
    return directory;
  }
  for (std::size_t i = 0; i < fontFiles.size(); ++i) {
    ::unlink((scratch + "/" + LinkName(i, fontFiles[i])).c_str());
  }
  ::rmdir(scratch.c_str());
  // Another program made it meanwhile: use that one.
  return ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                 status.st_uid == ::geteuid()
             ? directory
             : std::string();
}

// Also made the process's current configuration: Pango's font map starts fontconfig's default
// initialisation when it is made, which would otherwise read and parse the whole of the system's
// configuration (half of what is left of a start) for fonts that are never used. Everything drawn
// goes through the private configuration either way.
FcConfig* PrivateConfig() {
  static FcConfig* config = [] {
    FcConfig* made = BuildCachedFontConfig(ProjectFontFiles(), UserCacheDirectory());
    if (made != nullptr) {
      FcConfigSetCurrent(made);
    }
    return made;
  }();
  return config;
}

std::string FamilyOf(const LOGFONTW& font) {
  std::u16string face(font.lfFaceName,
                      std::find(font.lfFaceName, font.lfFaceName + LF_FACESIZE, u'\0'));
  // An empty face asks for the default, which is the system font's.
  return face.empty() ? std::string("Tahoma") : wce::ToUtf8(face);
}

int Weight(const LOGFONTW& font) {
  return font.lfWeight <= 0 ? FW_NORMAL : std::clamp<int>(font.lfWeight, 100, 1000);
}

FaceMetrics ReadFace(const std::string& family, int weight, bool italic) {
  FaceMetrics metrics;
  FcConfig* config = PrivateConfig();
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
  }();
  if (config == nullptr || library == nullptr) {
    return metrics;
  }
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* file = nullptr;
  int index = 0;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FT_Face face = nullptr;
    if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) == 0) {
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      if (face->units_per_EM > 0) {
        metrics.unitsPerEm = face->units_per_EM;
        metrics.maxAdvance = face->max_advance_width;
        if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
          metrics.winAscent = os2->usWinAscent;
          metrics.winDescent = os2->usWinDescent;
          metrics.avgCharWidth = os2->xAvgCharWidth;
        } else {
          metrics.winAscent = face->ascender;
          metrics.winDescent = -face->descender;
        }
      }
      FT_Done_Face(face);
    }
  }
  if (match != nullptr) {
    FcPatternDestroy(match);
  }
  return metrics;
}

const FaceMetrics& CachedFace(const std::string& family, int weight, bool italic) {
  static std::map<std::tuple<std::string, int, bool>, FaceMetrics> cache;
  auto key = std::make_tuple(family, weight, italic);
  auto it = cache.find(key);
  if (it == cache.end()) {
    it = cache.emplace(key, ReadFace(family, weight, italic)).first;
  }
  return it->second;
}

}  // namespace

const std::vector<std::string>& ProjectFontFiles() {
  static const std::vector<std::string> files = {
      "/usr/share/wine/fonts/tahoma.ttf",
      "/usr/share/wine/fonts/tahomabd.ttf",
      "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
      "/usr/share/fonts/truetype/arphic/uming.ttc",
  };
  return files;
}

FcConfig* BuildFontConfig(const std::vector<std::string>& fontFiles) {
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) {
    return nullptr;
  }
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfigXml), FcTrue);
  bool complete = true;
  for (const std::string& file : fontFiles) {
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) {
      complete = false;
    }
  }
  if (!complete) {
    // Some face is missing: draw with whatever the machine has rather than with nothing.
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>("/usr/share/fonts"));
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>("/usr/share/wine/fonts"));
  }
  return config;
}

std::string UserCacheDirectory() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::geteuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  return home != nullptr && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

FcConfig* BuildCachedFontConfig(const std::vector<std::string>& fontFiles,
                                const std::string& cacheRoot) {
  const std::string directory = LinkDirectory(fontFiles, cacheRoot);
  if (directory.empty()) {
    return BuildFontConfig(fontFiles);
  }
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) {
    return nullptr;
  }
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfigXml), FcTrue);
  // A cache that cannot be written only means a scan at every start, as without the links.
  if (!FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(directory.c_str()))) {
    FcConfigDestroy(config);
    return BuildFontConfig(fontFiles);
  }
  return config;
}

FontMetrics MeasureFont(const LOGFONTW& font) {
  const FaceMetrics& face = CachedFace(FamilyOf(font), Weight(font), font.lfItalic != 0);
  double cellUnits = face.winAscent + face.winDescent;
  FontMetrics m;
  LONG height = font.lfHeight;
  if (height == 0) {
    height = -12;  // the default size: the system font's at 96 dpi
  }
  if (height < 0) {
    m.emPixels = -static_cast<double>(height);
    m.ascent = static_cast<int>(std::lround(face.winAscent * m.emPixels / face.unitsPerEm));
    m.descent = static_cast<int>(std::lround(face.winDescent * m.emPixels / face.unitsPerEm));
  } else {
    m.emPixels = height * face.unitsPerEm / cellUnits;
    m.ascent = static_cast<int>(std::lround(face.winAscent * height / cellUnits));
    m.descent = height - m.ascent;
  }
  m.height = m.ascent + m.descent;
  double scale = m.emPixels / face.unitsPerEm;
  m.aveCharWidth = static_cast<int>(std::lround(face.avgCharWidth * scale));
  if (m.aveCharWidth == 0) {
    m.aveCharWidth = std::max(1, static_cast<int>(std::lround(m.emPixels * 0.5)));
  }
  m.maxCharWidth = static_cast<int>(std::lround(face.maxAdvance * scale));
  return m;
}

std::recursive_mutex& TextLock() {
  static std::recursive_mutex lock;
  return lock;
}

PangoContext* SharedPangoContext() {
  static PangoContext* context = [] {
    PrivateConfig();  // before the font map, which initialises fontconfig
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (map == nullptr) {
      map = pango_cairo_font_map_new();
    }
    if (PANGO_IS_FC_FONT_MAP(map) && PrivateConfig() != nullptr) {
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), PrivateConfig());
    }
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96);
    PangoContext* ctx = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(ctx, TRUE);
    return ctx;
  }();
  return context;
}

PangoFontDescription* DescribeFont(const LOGFONTW& font, const FontMetrics& metrics) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, FamilyOf(font).c_str());
  pango_font_description_set_weight(description, static_cast<PangoWeight>(Weight(font)));
  pango_font_description_set_style(description,
                                   font.lfItalic != 0 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(description, metrics.emPixels * PANGO_SCALE);
  return description;
}

}  // namespace wce::gdi

// fontconfig links its character sets by offsets rather than pointers, so the leak checker of
// sanitizer builds takes the font set that this process keeps for its whole life for lost memory.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
