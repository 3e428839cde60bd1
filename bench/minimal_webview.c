/* The smallest GTK 3 + WebKitGTK 4.1 program that shows the dashboard: one
 * window, one web view, the same URL, nothing else. bench/startup.sh measures
 * tavrin-trading against it. */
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

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const char *url = argc > 1 ? argv[1] : MINIMAL_WEBVIEW_URL;

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
