// Page API core: command calls, the event system and the application's
// own queries.
(function () {
  var shell = window.__tavrinShell;
  var invoke = shell.invoke;

  function listen(event, handler, once) {
    var eventId;
    var handlerId = shell.transformCallback(function (message) {
      if (once) unlisten();
      handler(message);
    });
    function unlisten() {
      if (eventId === undefined) return Promise.resolve();
      var id = eventId;
      eventId = undefined;
      shell.unregisterListener(event, id);
      return invoke("plugin:event|unlisten", { event: event, eventId: id });
    }
    return invoke("plugin:event|listen", { event: event, handler: handlerId }).then(
      function (id) {
        eventId = id;
        shell.registerListener(event, id, handlerId);
        return unlisten;
      },
      function (error) {
        shell.unregisterCallback(handlerId);
        throw error;
      }
    );
  }

  var members = {
    invoke: function (cmd, args) {
      return invoke(cmd, args);
    },
    transformCallback: function (callback, once) {
      return shell.transformCallback(callback, once);
    },
    event: Object.freeze({
      listen: function (event, handler) {
        return listen(event, handler, false);
      },
      once: function (event, handler) {
        return listen(event, handler, true);
      },
      emit: function (event, payload) {
        return invoke("plugin:event|emit", { event: event, payload: payload });
      },
      emitTo: function (target, event, payload) {
        return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
      }
    }),
    app: Object.freeze({
      getName: function () {
        return invoke("plugin:app|name");
      },
      getVersion: function () {
        return invoke("plugin:app|version");
      },
      getIdentifier: function () {
        return invoke("plugin:app|identifier");
      },
      getBundleType: function () {
        return invoke("plugin:app|bundle_type");
      },
      supportsMultipleWindows: function () {
        return invoke("plugin:app|supports_multiple_windows");
      },
      getPageApiVersion: function () {
        return invoke("plugin:app|page_api_version");
      }
    })
  };
  // Members are read-only; the facades below add theirs the same way.
  var api = {};
  Object.keys(members).forEach(function (name) {
    Object.defineProperty(api, name, {
      value: members[name],
      writable: false,
      configurable: false,
      enumerable: true
    });
  });
  Object.defineProperty(window, "TavrinDesktop", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: true
  });
})();
