// The bounds-checked walk over a dialog template's bytes.
#include "platform/user/dlgtemplate.h"

namespace wce::user {
namespace {

class Reader {
 public:
  Reader(const BYTE* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  bool Word(WORD& out) {
    if (size_ - at_ < 2)
      return false;
    out = static_cast<WORD>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool Short(short& out) {
    WORD value = 0;
    if (!Word(value))
      return false;
    out = static_cast<short>(value);
    return true;
  }
  bool Dword(DWORD& out) {
    WORD low = 0;
    WORD high = 0;
    if (!Word(low) || !Word(high))
      return false;
    out = static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
    return true;
  }
  // Terminated UTF-16 text; the terminator must lie inside the bytes.
  bool Text(std::u16string& out) {
    out.clear();
    for (;;) {
      WORD unit = 0;
      if (!Word(unit))
        return false;
      if (unit == 0)
        return true;
      out += static_cast<char16_t>(unit);
    }
  }
  bool Name(TemplateName& out) {
    out = TemplateName{};
    WORD first = 0;
    if (!Word(first))
      return false;
    if (first == 0)
      return true;
    out.present = true;
    if (first == 0xFFFF) {
      out.isNumber = true;
      return Word(out.number);
    }
    std::u16string rest;
    if (!Text(rest))
      return false;
    out.text = static_cast<char16_t>(first) + rest;
    return true;
  }
  bool Bytes(std::size_t count, std::vector<BYTE>& out) {
    if (size_ - at_ < count)
      return false;
    out.assign(bytes_ + at_, bytes_ + at_ + count);
    at_ += count;
    return true;
  }
  bool AlignToDword() {
    std::size_t aligned = (at_ + 3) & ~static_cast<std::size_t>(3);
    if (aligned > size_)
      return false;
    at_ = aligned;
    return true;
  }
  std::size_t Offset() const { return at_; }

 private:
  const BYTE* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool ReadItem(Reader& in, TemplateItem& item) {
  if (!in.AlignToDword())
    return false;
  item.offset = in.Offset();
  if (!in.Dword(item.style) || !in.Dword(item.exStyle) || !in.Short(item.x) || !in.Short(item.y) ||
      !in.Short(item.cx) || !in.Short(item.cy) || !in.Word(item.id)) {
    return false;
  }
  if (!in.Name(item.windowClass) || !in.Name(item.title))
    return false;
  if (!item.windowClass.present)
    return false;  // every control names its class
  WORD extra = 0;
  if (!in.Word(extra))
    return false;
  // In this (not extended) form the count includes its own two bytes.
  if (extra == 0)
    return true;
  if (extra < 2)
    return false;
  return in.Bytes(extra - 2u, item.creationData);
}

}  // namespace

bool ParseDialogTemplate(const BYTE* bytes, std::size_t size, DialogTemplate& out) {
  out = DialogTemplate{};
  if (bytes == nullptr)
    return false;
  Reader in(bytes, size);
  WORD cdit = 0;
  if (!in.Dword(out.style) || !in.Dword(out.exStyle))
    return false;
  // An extended template begins with version 1 and signature 0xFFFF where the style lies.
  if ((out.style & 0xFFFF) == 1 && (out.style >> 16) == 0xFFFF)
    return false;
  if (!in.Word(cdit) || !in.Short(out.x) || !in.Short(out.y) || !in.Short(out.cx) ||
      !in.Short(out.cy)) {
    return false;
  }
  if (!in.Name(out.menu) || !in.Name(out.windowClass) || !in.Name(out.title))
    return false;
  if ((out.style & DS_SETFONT) != 0) {
    out.hasFont = true;
    if (!in.Word(out.pointSize) || !in.Text(out.faceName))
      return false;
  }
  // A template claims at most 65535 controls; each needs at least 24 bytes, so the count can be
  // checked against what the bytes could hold before anything is reserved.
  if (static_cast<std::size_t>(cdit) > size / 24 + 1)
    return false;
  out.items.resize(cdit);
  for (TemplateItem& item : out.items) {
    if (!ReadItem(in, item))
      return false;
  }
  return true;
}

}  // namespace wce::user
