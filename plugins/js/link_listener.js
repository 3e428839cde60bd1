// Clicks that ask for another tab or window (Ctrl/Shift, a "_blank" target
// from the base element or inside a shadow tree). The page may not ask the
// shell to open URLs, and a new-window request would be dropped, so the
// window navigates instead: dashboard pages open in the one window and
// anything else meets the navigation policy, which sends it to the desktop.
window.addEventListener("click", function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var path = typeof event.composedPath === "function" ? event.composedPath() : [];
  var anchor = null;
  for (var i = 0; i < path.length; i++) {
    if (path[i] && path[i].nodeName === "A") { anchor = path[i]; break; }
  }
  if (!anchor) return;
  var target = anchor.getAttribute("target");
  if (target === null) {
    var base = document.querySelector("base[target]");
    target = base ? base.getAttribute("target") : null;
  }
  var href = anchor.href;
  if (!href || (target !== "_blank" && !event.ctrlKey && !event.shiftKey)) return;
  var url;
  try { url = new URL(href); } catch (e) { return; }
  if (!/^(https?|mailto|tel):$/.test(url.protocol)) return;
  event.preventDefault();
  window.location.href = url.href;
});
