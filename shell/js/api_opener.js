// 7. Page API member `opener`; does nothing without the page API.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  Object.defineProperty(api, "opener", { value: Object.freeze({}), writable: false, enumerable: true });
})();
