// Page API member `opener`; does nothing without the page API. Pages are
// not granted these commands: the shell refuses them.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  var invoke = window.__tavrinShell.invoke;
  Object.defineProperty(api, "opener", {
    value: Object.freeze({
      openUrl: function (url, openWith) {
        return invoke("plugin:opener|open_url", { url: url, with: openWith });
      },
      openPath: function (path, openWith) {
        return invoke("plugin:opener|open_path", { path: path, with: openWith });
      },
      revealItemInDir: function (paths) {
        return invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] });
      }
    }),
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
