// 3. Command call: the page side of the command channel, for documents that
// may call commands. The key is this launch's and is spliced in by the shell,
// which injects this script only into such documents; it stays inside this
// closure. Every built-in used on the way to the shell is taken now, before
// any script of the page runs, and arguments are serialised here without
// page-defined toJSON, getters aside, so page code never sees the message.
(function () {
  var shell = window.__tavrinShell;
  // Checked again here: the injection patterns cannot tell ports apart, nor
  // the document's origin from its address. A dashboard page served
  // sandboxed has the dashboard's address but an opaque origin ("null").
  var origin = self.origin;
  if (origin !== "@ALLOWED_ORIGIN@" && origin !== "@LOCAL_ORIGIN@") return;
  var key = "@IPC_KEY@";
  var maxBytes = @MAX_MESSAGE_BYTES@;
  var maxDepth = @MAX_ARGS_DEPTH@;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var send = window.__tavrinChannel.postMessage;
  var then = uncurry(Promise.prototype.then);
  var reject = Promise.reject.bind(Promise);
  var parse = JSON.parse;
  var isArray = Array.isArray;
  var keys = Object.keys;
  var StringCtor = String;
  var charCodeAt = uncurry(String.prototype.charCodeAt);
  var slice = uncurry(String.prototype.slice);
  var toHex = uncurry(Number.prototype.toString);
  var DateCtor = Date;
  var dateTime = uncurry(Date.prototype.getTime);
  var dateJson = uncurry(Date.prototype.toISOString);
  var defineProperty = Object.defineProperty;
  // Without a prototype, so the page cannot add escapes of its own.
  var escapes = Object.create(null);
  escapes[8] = "\\b";
  escapes[9] = "\\t";
  escapes[10] = "\\n";
  escapes[12] = "\\f";
  escapes[13] = "\\r";
  escapes[34] = "\\\"";
  escapes[92] = "\\\\";
  var tooLarge = "command call too large";
  // Why the last call could not be serialised; thrown errors of page code
  // (a getter, a proxy) are told apart from ours by it.
  var failure = null;
  function fail(reason) {
    failure = reason;
    throw failure;
  }
  function quote(w, s) {
    var out = "\"", start = 0, n = s.length, bytes = 2;
    for (var i = 0; i < n; i++) {
      var c = charCodeAt(s, i);
      if (c < 0x80) {
        bytes += 1;
        if (c >= 0x20 && c !== 34 && c !== 92) continue;
      } else if (c < 0x800) {
        bytes += 2;
        continue;
      } else if (c >= 0xd800 && c <= 0xdbff) {
        var d = i + 1 < n ? charCodeAt(s, i + 1) : 0;
        if (d < 0xdc00 || d > 0xdfff) fail("a text holds a lone surrogate");
        bytes += 4;
        i++;
        continue;
      } else if (c >= 0xdc00 && c <= 0xdfff) {
        fail("a text holds a lone surrogate");
      } else {
        bytes += 3;
        continue;
      }
      var e = escapes[c];
      if (e === undefined) e = "\\u" + slice("000" + toHex(c, 16), -4);
      bytes += e.length - 1;
      out += slice(s, start, i) + e;
      start = i + 1;
    }
    w.bytes += bytes;
    if (w.bytes > maxBytes) fail(tooLarge);
    return out + slice(s, start, n) + "\"";
  }
  function value(w, v, depth, stack) {
    if (v === null) return "null";
    switch (typeof v) {
      case "string":
        return quote(w, v);
      case "number":
        return v === v && v !== Infinity && v !== -Infinity ? "" + v : "null";
      case "boolean":
        return v ? "true" : "false";
      case "object":
        break;
      case "bigint":
        fail("a number is a BigInt");
        // falls through
      default:
        return undefined;  // functions, symbols, undefined: left out as JSON does
    }
    // Dates are sent as JSON sends them, whatever the page made of toJSON.
    if (v instanceof DateCtor) {
      try {
        var time = dateTime(v);
        return time === time ? quote(w, dateJson(v)) : "null";
      } catch (notADate) {}
    }
    if (depth >= maxDepth) fail("nested too deeply");
    for (var s = 0; s < stack.length; s++) if (stack[s] === v) fail("a value contains itself");
    stack[stack.length] = v;
    var out;
    if (isArray(v)) {
      out = "[";
      for (var i = 0; i < v.length; i++) {
        var item = value(w, v[i], depth + 1, stack);
        out += (i ? "," : "") + (item === undefined ? "null" : item);
      }
      out += "]";
    } else {
      out = "{";
      var names = keys(v), first = true;
      for (var k = 0; k < names.length; k++) {
        var member = value(w, v[names[k]], depth + 1, stack);
        if (member === undefined) continue;
        out += (first ? "" : ",") + quote(w, names[k]) + ":" + member;
        first = false;
      }
      out += "}";
    }
    stack.length = stack.length - 1;
    return out;
  }

  defineProperty(shell, "invoke", {
    value: function (cmd, args) {
      // The shell drops what it cannot take without an answer, so such calls
      // are refused here rather than left pending for ever.
      if (args !== undefined && args !== null && (typeof args !== "object" || isArray(args)))
        return reject("command arguments must be an object");
      var message;
      failure = null;
      try {
        // Framing and key count too; the shell drops larger messages unanswered.
        var w = { bytes: key.length + 28 };
        message = "{\"key\":\"" + key + "\",\"cmd\":" + quote(w, StringCtor(cmd)) + ",\"args\":" +
                  (args == null ? "{}" : value(w, args, 1, [])) + "}";
      } catch (e) {
        if (failure === tooLarge) return reject(tooLarge);
        if (failure !== null) return reject("command arguments cannot be sent: " + failure);
        // Thrown by the page's own code (a getter, a proxy, a toString).
        return reject(StringCtor(e && e.message !== undefined ? e.message : e));
      }
      return then(
        send(message),
        function (reply) {
          return typeof reply === "string" ? parse(reply) : null;
        },
        // A refused or failed call rejects with the shell's error text.
        function (error) {
          throw error && typeof error.message === "string" ? error.message : StringCtor(error);
        }
      );
    },
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
