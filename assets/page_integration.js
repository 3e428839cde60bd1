// Adapts the dashboard, written for a browser tab, to one desktop window.
(function () {
  "use strict";
  var HOST = "@DASHBOARD_HOST@";
  if (window.__tavrinApp) return;
  window.__tavrinApp = true;
  try { document.documentElement.classList.add("tavrin-app"); } catch (e) {}
})();
