// 4. Metadata: the labels of this page's window and web view.
(function () {
  window.__tavrinShell.metadata = Object.freeze({
    currentWindow: { label: "@WINDOW_LABEL@" },
    currentWebview: { windowLabel: "@WINDOW_LABEL@", label: "@WINDOW_LABEL@" }
  });
})();
