// The seam of the desktop notification: the program shows it through libnotify, tests put their
// own call in its place. Kept free of the layer's headers, since glib's TRUE and FALSE are macros.
#pragma once

#include <functional>
#include <string>

enum class NotifyOutcome { Shown, NoService, Failed };

// Shows one notification; `critical` for the allowance used up. On NoService or Failed, `detail`
// says why.
using NotifyFunction = std::function<NotifyOutcome(
    const std::string& summary, const std::string& body, bool critical, std::string& detail)>;

// The program's own: libnotify. NoService when no notification daemon answers.
NotifyOutcome ShowDesktopNotification(const std::string& summary, const std::string& body,
                                      bool critical, std::string& detail);
