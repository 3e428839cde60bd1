// 3. Command call: the page side of the command channel. The key is this
// launch's and is spliced in by the shell; it stays inside this closure.
// The built-ins are taken now so that page code cannot see the message.
(function () {
  var key = "@IPC_KEY@";
  var channel = window.__tavrinChannel;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var maxBytes = @MAX_MESSAGE_BYTES@;
  var encoder = new TextEncoder();
  Object.defineProperty(window.__tavrinShell, "invoke", {
    value: function (cmd, args) {
      // The shell drops what it cannot take without an answer, so such calls
      // are refused here rather than left pending for ever.
      if (args !== undefined && args !== null && (typeof args !== "object" || Array.isArray(args)))
        return PromiseCtor.reject("command arguments must be an object");
      var message;
      try {
        message = stringify({ key: key, cmd: String(cmd), args: args == null ? {} : args });
      } catch (e) {
        return PromiseCtor.reject(String(e && e.message ? e.message : e));
      }
      if (message.length * 3 > maxBytes && encoder.encode(message).length > maxBytes)
        return PromiseCtor.reject("command call too large");
      return channel.postMessage(message).then(
        function (reply) {
          return typeof reply === "string" ? parse(reply) : null;
        },
        // A refused or failed call rejects with the shell's error text.
        function (error) {
          throw error && typeof error.message === "string" ? error.message : String(error);
        }
      );
    },
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
