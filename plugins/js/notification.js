// The default Notification constructor of a non-Windows desktop build. The
// page integration script replaces it at once; what remains is the start-up
// permission query, whose answer lands in whichever constructor
// window.Notification holds by then. Runs in its own function scope.
var invoke = window.__tavrinShell && window.__tavrinShell.invoke;
if (invoke) installNotification(invoke);

function installNotification(invoke) {
  var permission = "default";
  function stored(answer) {
    return answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
  }
  function Notification(title, options) {
    var opts = options && typeof options === "object" ? options : {};
    try {
      opts.title = title;
    } catch (e) {}
    if (opts.title !== title) opts = Object.assign({}, opts, { title: title });
    Object.freeze(opts);
    invoke("plugin:notification|notify", { options: opts }).catch(function () {});
  }
  Object.defineProperty(Notification, "permission", {
    get: function () {
      return permission;
    },
    set: function () {
      throw new Error("Readonly property");
    },
    enumerable: true
  });
  Object.defineProperty(Notification, "requestPermission", {
    value: function () {
      return invoke("plugin:notification|request_permission", {}).then(function (answer) {
        permission = stored(answer);
        return answer;
      });
    },
    enumerable: true
  });
  window.Notification = Notification;
  invoke("plugin:notification|is_permission_granted", {}).then(function (granted) {
    var value = granted === true ? "granted" : granted === false ? "denied" : "default";
    var current = window.Notification;
    if (current === Notification) {
      permission = value;
    } else if (current) {
      try {
        current.permission = value;
      } catch (e) {}
    }
  }).catch(function () {});
}
