// Page API member `updater`; does nothing without the page API. Pages are
// not granted these commands: the application updates itself.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  var invoke = window.__tavrinShell.invoke;
  Object.defineProperty(api, "updater", {
    value: Object.freeze({
      check: function (options) {
        return invoke("plugin:updater|check", options || {});
      },
      downloadAndInstall: function (rid) {
        return invoke("plugin:updater|download_and_install", { rid: rid });
      }
    }),
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
