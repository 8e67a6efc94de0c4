// The desktop notification through libnotify, the freedesktop notification service's client.
//
// libnotify is loaded only when a notification is due: with it come glib, gio and gdk-pixbuf,
// a dozen libraries whose loading would otherwise be most of what every other run of the command
// costs (a status bar runs it every few seconds; bench/history measures it).
#include <dlfcn.h>
#include <libnotify/notify.h>

#include "tallostat/notify_call.h"

namespace {

// The calls used, found by name in the loaded library (and the glib it brings).
struct Libnotify {
  decltype(&notify_init) init;
  decltype(&notify_uninit) uninit;
  decltype(&notify_get_server_info) serverInfo;
  decltype(&notify_notification_new) newNotification;
  decltype(&notify_notification_set_urgency) setUrgency;
  decltype(&notify_notification_show) show;
  decltype(&g_free) free;
  decltype(&g_error_free) freeError;
  decltype(&g_object_unref) unref;
};

template <typename T>
bool Find(void* library, const char* name, T& function) {
  function = reinterpret_cast<T>(dlsym(library, name));
  return function != nullptr;
}

// Loaded once for the process and never closed: glib does not take being unloaded.
const Libnotify* LoadLibnotify() {
  static Libnotify calls{};
  static const bool loaded = [] {
    void* library = dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
    return library != nullptr && Find(library, "notify_init", calls.init) &&
           Find(library, "notify_uninit", calls.uninit) &&
           Find(library, "notify_get_server_info", calls.serverInfo) &&
           Find(library, "notify_notification_new", calls.newNotification) &&
           Find(library, "notify_notification_set_urgency", calls.setUrgency) &&
           Find(library, "notify_notification_show", calls.show) &&
           Find(library, "g_free", calls.free) && Find(library, "g_error_free", calls.freeError) &&
           Find(library, "g_object_unref", calls.unref);
  }();
  return loaded ? &calls : nullptr;
}

}  // namespace

NotifyOutcome ShowDesktopNotification(const std::string& summary, const std::string& body,
                                      bool critical, std::string& detail) {
  const Libnotify* notify = LoadLibnotify();
  if (notify == nullptr) {
    detail = "libnotify (libnotify.so.4) could not be loaded: install libnotify4";
    return NotifyOutcome::NoService;
  }
  if (!notify->init("tallostat")) {
    detail = "libnotify could not start";
    return NotifyOutcome::NoService;
  }
  // Without a session bus or a notification daemon on it, the server's name cannot be had.
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* specVersion = nullptr;
  if (!notify->serverInfo(&name, &vendor, &version, &specVersion)) {
    notify->uninit();
    detail = "no notification daemon answers on the session bus";
    return NotifyOutcome::NoService;
  }
  notify->free(name);
  notify->free(vendor);
  notify->free(version);
  notify->free(specVersion);

  NotifyNotification* notification =
      notify->newNotification(summary.c_str(), body.c_str(), "network-transmit-receive");
  notify->setUrgency(notification, critical ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
  GError* error = nullptr;
  bool shown = notify->show(notification, &error);
  if (!shown) {
    detail = error != nullptr ? error->message : "the notification daemon refused it";
  }
  if (error != nullptr) {
    notify->freeError(error);
  }
  notify->unref(notification);
  notify->uninit();
  return shown ? NotifyOutcome::Shown : NotifyOutcome::Failed;
}
