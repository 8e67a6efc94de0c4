// The desktop notification through libnotify, the freedesktop notification service's client.
// libnotify and the glib stack under it are loaded only when a notification is to be shown: linked
// in, their relocations cost every run of tallostat, a status bar's every few seconds, most of its
// instructions. The header gives the types; the library itself is opened here.
#include <dlfcn.h>
#include <libnotify/notify.h>

#include "tallostat/notify_call.h"

namespace {

// libnotify's ABI name, as its Debian package ships it (libnotify4).
constexpr char kLibnotify[] = "libnotify.so.4";

// The calls used, found in libnotify and the glib libraries it brings along.
struct Libnotify {
  decltype(&notify_init) Init;
  decltype(&notify_uninit) Uninit;
  decltype(&notify_get_server_info) GetServerInfo;
  decltype(&notify_notification_new) New;
  decltype(&notify_notification_set_urgency) SetUrgency;
  decltype(&notify_notification_show) Show;
  decltype(&g_free) Free;
  decltype(&g_error_free) ErrorFree;
  decltype(&g_object_unref) ObjectUnref;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Opens libnotify once; the library stays loaded until the program ends (glib does not take well
// to being unloaded). False, with `detail`, when it is not installed or lacks a call.
bool Load(Libnotify& calls, std::string& detail) {
  void* library = ::dlopen(kLibnotify, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    detail = std::string(kLibnotify) + " cannot be loaded (" + (why ? why : "not found") +
             "); install libnotify4";
    return false;
  }
  if (Find(library, "notify_init", calls.Init) && Find(library, "notify_uninit", calls.Uninit) &&
      Find(library, "notify_get_server_info", calls.GetServerInfo) &&
      Find(library, "notify_notification_new", calls.New) &&
      Find(library, "notify_notification_set_urgency", calls.SetUrgency) &&
      Find(library, "notify_notification_show", calls.Show) &&
      Find(library, "g_free", calls.Free) && Find(library, "g_error_free", calls.ErrorFree) &&
      Find(library, "g_object_unref", calls.ObjectUnref)) {
    return true;
  }
  detail = std::string(kLibnotify) + " lacks a call tallostat needs";
  return false;
}

}  // namespace

NotifyOutcome ShowDesktopNotification(const std::string& summary, const std::string& body,
                                      bool critical, std::string& detail) {
  Libnotify notify{};
  if (!Load(notify, detail)) {
    return NotifyOutcome::NoService;
  }
  if (!notify.Init("tallostat")) {
    detail = "libnotify could not start";
    return NotifyOutcome::NoService;
  }
  // Without a session bus or a notification daemon on it, the server's name cannot be had.
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* specVersion = nullptr;
  if (!notify.GetServerInfo(&name, &vendor, &version, &specVersion)) {
    notify.Uninit();
    detail = "no notification daemon answers on the session bus";
    return NotifyOutcome::NoService;
  }
  notify.Free(name);
  notify.Free(vendor);
  notify.Free(version);
  notify.Free(specVersion);

  NotifyNotification* notification =
      notify.New(summary.c_str(), body.c_str(), "network-transmit-receive");
  notify.SetUrgency(notification, critical ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
  GError* error = nullptr;
  bool shown = notify.Show(notification, &error);
  if (!shown) {
    detail = error != nullptr ? error->message : "the notification daemon refused it";
  }
  if (error != nullptr) {
    notify.ErrorFree(error);
  }
  notify.ObjectUnref(notification);
  notify.Uninit();
  return shown ? NotifyOutcome::Shown : NotifyOutcome::Failed;
}
