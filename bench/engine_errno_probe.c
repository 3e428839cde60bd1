// The engine's signal handlers and errno on the main thread, with no code of
// ours: a page posts large texts to a script message handler, which sets
// errno to 0 and watches it while it reads each text. Every change comes from
// an asynchronous signal handler that returned without restoring errno; on
// WebKitGTK 2.50 it is EINTR, left by the garbage collector's thread-suspend
// handler (SIGUSR1), a few times in 3000 messages. The page channel therefore
// parses calls with asynchronous signals held (base/async_signals.h).
// Build: make build; run: xvfb-run -a build/bench/engine_errno_probe
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int seen[256];
static int messages;
static const int kMessages = 3000;

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer data) {
  (void)manager;
  (void)data;
  char *text = jsc_value_to_string(value);
  size_t n = strlen(text);
  volatile unsigned long sum = 0;
  for (int pass = 0; pass < 20; pass++) {
    errno = 0;
    for (size_t i = 0; i < n; i++) {
      sum += (unsigned char)text[i];
      int e = errno;
      if (e != 0) { if (e < 256) seen[e]++; errno = 0; }
    }
  }
  g_free(text);
  JSCValue *ok = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
  webkit_script_message_reply_return_value(reply, ok);
  g_object_unref(ok);
  if (++messages == kMessages) {
    for (int e = 0; e < 256; e++)
      if (seen[e]) printf("errno %d (%s) seen %d times\n", e, strerror(e), seen[e]);
    struct sigaction sa;
    for (int s = 1; s < 32; s++)
      if (sigaction(s, NULL, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
        printf("handler installed for signal %d (%s)\n", s, strsignal(s));
    printf("%d messages\n", messages);
    gtk_main_quit();
  }
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
      "<script>var big = Array.from({length: 60000}, (_, i) => i % 256).join(',');"
      "function go(k) { var all = []; for (var i = 0; i < 100; i++) all.push(window.webkit.messageHandlers.probe.postMessage(big + k + i));"
      " Promise.all(all).then(function () { go(k + 1); }); } go(0);</script>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
