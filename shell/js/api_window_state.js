// 7. Page API member `windowState`; does nothing without the page API.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  Object.defineProperty(api, "windowState", { value: Object.freeze({}), writable: false, enumerable: true });
})();
