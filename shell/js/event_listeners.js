// The event group's page-side bookkeeping: which callback serves which
// listener, so that unlistening also drops the callback. Runs in its own
// function scope.
var shell = window.__tavrinShell;
var listeners = Object.create(null);
Object.defineProperty(shell, "registerListener", {
  value: function (event, eventId, handlerId) {
    (listeners[event] || (listeners[event] = Object.create(null)))[eventId] = handlerId;
  }
});
Object.defineProperty(shell, "unregisterListener", {
  value: function (event, eventId) {
    var forEvent = listeners[event];
    if (!forEvent || !(eventId in forEvent)) return;
    shell.unregisterCallback(forEvent[eventId]);
    delete forEvent[eventId];
  }
});
