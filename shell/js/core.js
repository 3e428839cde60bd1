// 5. Core: prototype freezing (when configured), the security pattern, and
// the callbacks through which the shell reaches the page: listener
// callbacks are registered under random ids and run by the shell as
// window.__tavrinShell.runCallback(id, data).
(function () {
  var shell = window.__tavrinShell;
  if (@FREEZE_PROTOTYPE@) Object.freeze(Object.prototype);
  var callbacks = Object.create(null);
  var random = window.crypto.getRandomValues.bind(window.crypto);
  function define(name, value) {
    Object.defineProperty(shell, name, {
      value: value,
      writable: false,
      configurable: false,
      enumerable: false
    });
  }
  // No isolation frame: page calls go straight to the shell.
  define("pattern", "direct");
  define("transformCallback", function (callback, once) {
    var id;
    do {
      id = random(new Uint32Array(1))[0];
    } while (id === 0 || id in callbacks);
    callbacks[id] = function (data) {
      if (once) delete callbacks[id];
      if (typeof callback === "function") return callback(data);
    };
    return id;
  });
  define("unregisterCallback", function (id) {
    delete callbacks[id];
  });
  define("runCallback", function (id, data) {
    var callback = callbacks[id];
    if (callback) callback(data);
  });
})();
