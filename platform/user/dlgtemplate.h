// The walker of dialog templates (DLGTEMPLATE bytes as the resource compiler writes them), shared
// by the dialog manager and by any code that lays a template's controls out anew. It never reads
// past the end of the bytes it is given: a truncated or damaged template is refused whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/user.h"

namespace wce::user {

// A menu, class or title field: nothing, a number (0xFFFF and a WORD) or text.
struct TemplateName {
  bool present = false;
  bool isNumber = false;
  WORD number = 0;
  std::u16string text;
};

struct TemplateItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
  WORD id = 0;
  TemplateName windowClass;  // a number is one of the predefined atoms 0x0080..0x0085
  TemplateName title;        // a number is a resource identifier (an icon of a static)
  std::vector<BYTE> creationData;
  std::size_t offset = 0;  // where the item's DLGITEMTEMPLATE starts in the template's bytes
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
  TemplateName menu;
  TemplateName windowClass;
  TemplateName title;
  bool hasFont = false;  // DS_SETFONT
  WORD pointSize = 0;
  std::u16string faceName;
  std::vector<TemplateItem> items;
};

// Reads `size` bytes at `bytes` as a DLGTEMPLATE. Controls start on 4-byte boundaries counted
// from `bytes`. False, with `out` unspecified, when the bytes end before the template does or it
// is an extended template (DLGTEMPLATEEX), which this layer does not read.
bool ParseDialogTemplate(const BYTE* bytes, std::size_t size, DialogTemplate& out);

}  // namespace wce::user
