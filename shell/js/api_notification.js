// 7. Page API member `notification`; does nothing without the page API.
(function () {
  var api = window.TavrinDesktop;
  if (!api) return;
  Object.defineProperty(api, "notification", { value: Object.freeze({}), writable: false, enumerable: true });
})();
