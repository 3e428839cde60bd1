// Page API member `windowState`; does nothing without the page API.
// Pages are not granted these commands: the shell keeps window state itself.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  var invoke = window.__tavrinShell.invoke;
  Object.defineProperty(api, "windowState", {
    value: Object.freeze({
      saveWindowState: function (flags) {
        return invoke("plugin:window-state|save_window_state", { flags: flags });
      },
      restoreStateCurrent: function (flags) {
        var label = window.__tavrinShell.metadata.currentWindow.label;
        return invoke("plugin:window-state|restore_state", { label: label, flags: flags });
      },
      filename: function () {
        return invoke("plugin:window-state|filename");
      }
    }),
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
