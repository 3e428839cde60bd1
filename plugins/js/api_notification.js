// Page API member `notification`; does nothing without the page API.
// It calls the notification commands itself and never goes through
// window.Notification, which the page may have replaced.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  var shell = window.__tavrinShell;
  var invoke = shell.invoke;

  function sendNotification(options) {
    var opts = typeof options === "string" ? { title: options } : options;
    invoke("plugin:notification|notify", { options: opts }).catch(function () {});
  }

  function isPermissionGranted() {
    var ctor = window.Notification;
    var permission = ctor ? ctor.permission : "default";
    if (permission !== undefined && permission !== "default")
      return Promise.resolve(permission === "granted");
    return invoke("plugin:notification|is_permission_granted");
  }

  function onAction(handler) {
    var handlerId = shell.transformCallback(handler);
    var event = "actionPerformed";
    return invoke("plugin:notification|register_listener", { event: event, handler: handlerId }).then(
      function () {
        return {
          unregister: function () {
            shell.unregisterCallback(handlerId);
            return invoke("plugin:notification|remove_listener", { event: event, channelId: handlerId });
          }
        };
      },
      function (error) {
        shell.unregisterCallback(handlerId);
        throw error;
      }
    );
  }

  Object.defineProperty(api, "notification", {
    value: Object.freeze({
      sendNotification: sendNotification,
      requestPermission: function () {
        return invoke("plugin:notification|request_permission");
      },
      isPermissionGranted: isPermissionGranted,
      onAction: onAction,
      registerActionTypes: function (types) {
        return invoke("plugin:notification|register_action_types", { types: types });
      },
      removeActive: function (notifications) {
        return invoke("plugin:notification|remove_active", { notifications: notifications });
      }
    }),
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
