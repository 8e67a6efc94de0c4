// The desktop notification through libnotify, the freedesktop notification service's client.
#include <libnotify/notify.h>

#include "tallostat/notify_call.h"

NotifyOutcome ShowDesktopNotification(const std::string& summary, const std::string& body,
                                      bool critical, std::string& detail) {
  if (!notify_init("tallostat")) {
    detail = "libnotify could not start";
    return NotifyOutcome::NoService;
  }
  // Without a session bus or a notification daemon on it, the server's name cannot be had.
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* specVersion = nullptr;
  if (!notify_get_server_info(&name, &vendor, &version, &specVersion)) {
    notify_uninit();
    detail = "no notification daemon answers on the session bus";
    return NotifyOutcome::NoService;
  }
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(specVersion);

  NotifyNotification* notification =
      notify_notification_new(summary.c_str(), body.c_str(), "network-transmit-receive");
  notify_notification_set_urgency(notification,
                                  critical ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
  GError* error = nullptr;
  bool shown = notify_notification_show(notification, &error);
  if (!shown) {
    detail = error != nullptr ? error->message : "the notification daemon refused it";
  }
  if (error != nullptr) {
    g_error_free(error);
  }
  g_object_unref(notification);
  notify_uninit();
  return shown ? NotifyOutcome::Shown : NotifyOutcome::Failed;
}
