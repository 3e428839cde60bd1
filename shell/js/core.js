// 5. Core: prototype freezing (when configured), the security pattern and the
// page's event system.
(function () {
  var shell = window.__tavrinShell;
  if (@FREEZE_PROTOTYPE@) Object.freeze(Object.prototype);
  shell.pattern = "direct"; // no isolation frame between page and shell
})();
