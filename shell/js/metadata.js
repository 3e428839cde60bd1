// 4. Metadata: the labels of this page's window and web view.
(function () {
  Object.defineProperty(window.__tavrinShell, "metadata", {
    value: Object.freeze({
      currentWindow: Object.freeze({ label: "@WINDOW_LABEL@" }),
      currentWebview: Object.freeze({ windowLabel: "@WINDOW_LABEL@", label: "@WINDOW_LABEL@" })
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
