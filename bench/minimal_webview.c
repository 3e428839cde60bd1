/* The smallest GTK 3 + WebKitGTK 4.1 program that shows the dashboard: one
 * window, one web view, the same URL, nothing else. bench/startup.sh measures
 * tavrin-trading against it.
 *
 *   minimal_webview [--data-dir=DIR] [--no-compositing] [--reply-handler] [URL]
 *
 * With --data-dir the web view keeps its data the way tavrin-trading must: a
 * website-data manager with DIR as data and cache directory and cookies in
 * DIR/cookies in text form. That separates the cost of the persistent store
 * from the cost of everything else the application does. --no-compositing
 * sets the hardware-acceleration policy to "never": WebKit's CPU rendering
 * path, the floor bench/render_cpu.py compares with. --reply-handler
 * registers a script message handler "bare" whose reply is answered at once,
 * here, with the JSON text "0.2.0": the engine's own round trip, which
 * bench/command_roundtrip.py puts beside the shell's command calls. */
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifndef MINIMAL_WEBVIEW_URL
#define MINIMAL_WEBVIEW_URL "https://dashboard.tavrin.example/dashboard"
#endif

static void on_destroy(GtkWidget *widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

static gboolean on_bare_message(WebKitUserContentManager *content, JSCValue *value,
                                WebKitScriptMessageReply *reply, gpointer data) {
  (void)content;
  (void)data;
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), "\"0.2.0\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void add_reply_handler(WebKitWebView *view) {
  WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::bare",
                   G_CALLBACK(on_bare_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
}

static GtkWidget *new_web_view(const char *data_dir) {
  if (data_dir == NULL) return webkit_web_view_new();
  WebKitWebsiteDataManager *manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir,
                   "base-cache-directory", data_dir, NULL));
  char *cookies = g_build_filename(data_dir, "cookies", NULL);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  g_free(cookies);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  g_object_unref(context);
  return view;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const char *data_dir = NULL;
  const char *url = MINIMAL_WEBVIEW_URL;
  gboolean no_compositing = FALSE;
  gboolean reply_handler = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--data-dir=", 11) == 0)
      data_dir = argv[i] + 11;
    else if (strcmp(argv[i], "--no-compositing") == 0)
      no_compositing = TRUE;
    else if (strcmp(argv[i], "--reply-handler") == 0)
      reply_handler = TRUE;
    else
      url = argv[i];
  }

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = new_web_view(data_dir);
  if (no_compositing)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (reply_handler) add_reply_handler(WEBKIT_WEB_VIEW(view));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
