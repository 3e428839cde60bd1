// 7. Page API member `updater`; does nothing without the page API.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  Object.defineProperty(api, "updater", { value: Object.freeze({}), writable: false, enumerable: true });
})();
