// 7a. Page API core.
(function () {
  var shell = window.__tavrinShell;
  var api = {
    invoke: function (cmd, args) { return shell.invoke(cmd, args); },
    app: {
      getVersion: function () { return shell.invoke("plugin:app|version", {}); },
      getName: function () { return shell.invoke("plugin:app|name", {}); },
      getIdentifier: function () { return shell.invoke("plugin:app|identifier", {}); },
      getBundleType: function () { return shell.invoke("plugin:app|bundle_type", {}); }
    }
  };
  Object.defineProperty(window, "TavrinDesktop", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
