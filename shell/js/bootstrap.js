// 2. Bootstrap: mark the page as running in the shell and create the shell's
// internal namespace with an empty plugin table.
(function () {
  Object.defineProperty(window, "__tavrinDesktop", {
    value: true,
    writable: false,
    configurable: false,
    enumerable: false
  });
  if (!window.__tavrinShell) {
    Object.defineProperty(window, "__tavrinShell", {
      value: { plugins: {} },
      writable: false,
      configurable: false,
      enumerable: false
    });
  }
})();
