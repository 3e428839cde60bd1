// 3. Command call: the page side of the command channel. The key is this
// launch's and is spliced in by the shell; it stays inside this closure.
// The built-ins are taken now so that page code cannot see the message.
(function () {
  var key = "@IPC_KEY@";
  var channel = window.__tavrinChannel;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  Object.defineProperty(window.__tavrinShell, "invoke", {
    value: function (cmd, args) {
      var message;
      try {
        message = stringify({ key: key, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        return PromiseCtor.reject(String(e && e.message ? e.message : e));
      }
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
