// 1. Message channel: the one object through which page code reaches the
// shell's message handler. The handler, and the way it is called, are taken
// now, before any script of the page can replace window.webkit or
// Function.prototype.call and so see the messages.
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers["@MESSAGE_HANDLER@"];
  var post = handler && Function.prototype.call.bind(handler.postMessage);
  Object.defineProperty(window, "__tavrinChannel", {
    value: Object.freeze({
      postMessage: function (message) {
        if (!post) return Promise.reject(new Error("shell channel unavailable"));
        return post(handler, message);
      }
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
