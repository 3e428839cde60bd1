// 1. Message channel: the one object through which page code reaches the shell.
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tavrinShell;
  Object.defineProperty(window, "__tavrinChannel", {
    value: Object.freeze({
      postMessage: function (message) {
        if (!handler) return Promise.reject(new Error("shell channel unavailable"));
        return handler.postMessage(message);
      }
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
