// The line waybar's custom module reads with "return-type": "json": one object per line, its text
// and tooltip in Pango markup, a class for the style sheet and the share as an integer.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tallostat/tallostat.h"

namespace {

// Waybar renders text and tooltip as Pango markup: a connection named "A&B" or "<x>" must show as
// written, not break the markup (and with it the whole module).
std::string PangoEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string WithoutLastNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string WaybarText(const TrafficFacts& facts) {
  // The class follows the notifications' thresholds; "ok" also without an allowance, where
  // nothing can run out.
  const char* level = "ok";
  if (ShareReached(facts, 100)) {
    level = "critical";
  } else if (ShareReached(facts, 80)) {
    level = "warning";
  }
  // Rounded down, so that 99.6 % never reads 100 while the class still says "warning"; held at
  // 100, since waybar picks format-icons by it and the text shows the real share anyway.
  int percentage =
      facts.HasAllowance ? static_cast<int>(std::min(100.0, std::floor(facts.UsedPercent))) : 0;

  nlohmann::ordered_json line;
  line["text"] = PangoEscaped(WithoutLastNewline(OneLineText(facts)));
  line["tooltip"] = PangoEscaped(WithoutLastNewline(SummaryText(facts)));
  line["class"] = level;
  line["percentage"] = percentage;
  // No indent: the object stays on one line, as waybar reads them.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
