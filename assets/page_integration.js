// Adapts the dashboard, written for a browser tab, to one desktop window:
// external links leave through the navigation policy, blank targets and
// window.open stay in this window, and web notifications become desktop ones.
(function () {
  "use strict";
  var HOST = "@DASHBOARD_HOST@";
  if (window.__tavrinApp) return;
  window.__tavrinApp = true;

  try { document.documentElement.classList.add("tavrin-app"); } catch (e) {}

  function api() { return window.TavrinDesktop; }

  // The resolved URL when u leaves the dashboard host by a scheme the desktop handles.
  function ext(u) {
    try {
      var url = new URL(u, location.href);
      if (url.host !== HOST && /^(https?|mailto|tg):$/.test(url.protocol)) return url;
    } catch (e) {}
    return null;
  }

  document.addEventListener("click", function (event) {
    var anchor = event.target && event.target.closest ? event.target.closest("a[href]") : null;
    if (!anchor || anchor.hasAttribute("download")) return;
    if (ext(anchor.href)) {
      event.preventDefault();
      location.href = anchor.href;
    } else if (anchor.getAttribute("target") === "_blank") {
      event.preventDefault();
      location.href = anchor.href;
    }
  }, true);

  var previousOpen = window.open;
  window.open = function (u) {
    if (!u) return null;
    var resolved;
    try {
      resolved = new URL(u, location.href);
    } catch (e) {
      return previousOpen.apply(window, arguments);
    }
    location.href = resolved.href;
    return null;
  };

  function hookNotify() {
    var shell = api();
    var facade = shell && shell.notification;
    if (!facade && shell && typeof shell.invoke === "function") {
      var call = function (name, args) { return shell.invoke("plugin:notifications|" + name, args || {}); };
      facade = {
        sendNotification: function (options) { call("notify", { options: options }).catch(function () {}); },
        requestPermission: function () { return call("request_permission"); },
        isPermissionGranted: function () {
          return call("is_permission_granted").then(function (answer) { return answer === true; });
        }
      };
    }
    if (!facade) return false;

    function TavrinNotification(title, options) {
      try {
        facade.sendNotification({
          title: String(title),
          body: options && options.body ? String(options.body) : ""
        });
      } catch (e) {}
      if (!(this instanceof TavrinNotification)) return undefined;
    }
    TavrinNotification.permission = "default";
    TavrinNotification.requestPermission = function () {
      return Promise.resolve(facade.requestPermission()).then(function (answer) {
        TavrinNotification.permission = answer;
        return answer;
      });
    };
    window.Notification = TavrinNotification;

    try {
      Promise.resolve(facade.isPermissionGranted()).then(function (granted) {
        if (granted) {
          TavrinNotification.permission = "granted";
        } else {
          TavrinNotification.requestPermission().catch(function () {});
        }
      }).catch(function () {});
    } catch (e) {}
    return true;
  }

  if (!hookNotify()) {
    document.addEventListener("DOMContentLoaded", function () { hookNotify(); }, { once: true });
  }

  // Dot-separated numeric comparison of the first three parts.
  function newer(a, b) {
    var x = String(a).split("."), y = String(b).split(".");
    for (var i = 0; i < 3; i++) {
      var p = Number(x[i]), q = Number(y[i]);
      if (isNaN(p)) p = 0;
      if (isNaN(q)) q = 0;
      if (p !== q) return p > q;
    }
    return false;
  }

  // Only Android builds act on a newer release; the desktop updates itself.
  function checkUpdate() {
    try {
      var shell = api();
      if (!shell || !shell.app || location.host !== HOST) return;
      try {
        if (sessionStorage.getItem("tavrinUpd")) return;
        sessionStorage.setItem("tavrinUpd", "1");
      } catch (e) {}
      Promise.all([
        shell.app.getVersion(),
        fetch("/dl/latest.json", { cache: "no-store" }).then(function (r) { return r.json(); })
      ]).then(function (results) {
        var current = results[0], listing = results[1];
        if (!listing || !listing.version || !newer(listing.version, current)) return;
        if (!/android/i.test(navigator.userAgent)) return;
        var entry = (listing.files || []).filter(function (f) { return f && f.platform === "android"; })[0];
        if (!entry) return;
        var message = "Có bản Tavrin Trading " + listing.version + " (máy đang dùng " + current + ").";
        if (listing.notes) message += "\n" + listing.notes;
        message += "\n\nTải bản cài mới?";
        if (confirm(message)) location.href = "/dl/" + encodeURIComponent(entry.file);
      }).catch(function () {});
    } catch (e) {}
  }

  function scheduleUpdateCheck() { setTimeout(checkUpdate, 3000); }
  if (document.readyState === "complete") {
    scheduleUpdateCheck();
  } else {
    window.addEventListener("load", scheduleUpdateCheck, { once: true });
  }
})();
