// The path group's constants for the page. Runs in its own function scope.
Object.defineProperty(window.__tavrinShell, "path", {
  value: Object.freeze({ sep: "/", delimiter: ":" })
});
