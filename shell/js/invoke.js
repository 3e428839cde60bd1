// 3. Command call: the page side of the command channel. The key is this
// launch's and is spliced in by the shell.
(function () {
  var key = "@IPC_KEY@";
  var channel = window.__tavrinChannel;
  window.__tavrinShell.invoke = function (cmd, args) {
    return channel.postMessage(JSON.stringify({ key: key, cmd: cmd, args: args === undefined ? {} : args }))
      .then(function (reply) { return reply === undefined || reply === null ? null : JSON.parse(reply); });
  };
})();
