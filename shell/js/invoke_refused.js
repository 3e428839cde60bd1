// 3. Command call for documents that may not call commands (other hosts and
// ports, plain http, frames' origins never get here): they never receive the
// launch key, and every call is refused in the page with the text the shell
// would answer.
(function () {
  var shell = window.__tavrinShell;
  if (shell.invoke) return;
  var reject = Promise.reject.bind(Promise);
  var StringCtor = String;
  var prefix = "@COMMAND_PREFIX@";
  Object.defineProperty(shell, "invoke", {
    value: function (cmd) {
      var name = StringCtor(cmd);
      return reject(name.slice(0, prefix.length) === prefix ? "@NOT_ALLOWED_BEFORE@" + name + "@NOT_ALLOWED_AFTER@"
                                                             : "@NOT_FOUND_BEFORE@" + name + "@NOT_FOUND_AFTER@");
    },
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
