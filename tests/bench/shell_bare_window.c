/* The yardstick for the shell benchmark: a bare WebKitGTK window on a one-line page. It writes
 * "loaded" to standard error when the page has loaded and runs until it is terminated.
 *
 * Given a file, it loads that page instead and also writes each new title of the document as
 * "title <title>": the page's way to tell the driver where it has got to. */
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    fprintf(stderr, "loaded\n");
    fflush(stderr);
  }
}

static void on_title_changed(WebKitWebView *view, GParamSpec *spec, gpointer data) {
  (void)spec;
  (void)data;
  const gchar *title = webkit_web_view_get_title(view);
  if (title && *title) {
    fprintf(stderr, "title %s\n", title);
    fflush(stderr);
  }
}

int main(int argc, char **argv) {
  gchar *page = NULL;
  if (argc > 1) {
    GError *error = NULL;
    if (!g_file_get_contents(argv[1], &page, NULL, &error)) {
      fprintf(stderr, "cannot read %s: %s\n", argv[1], error->message);
      return 1;
    }
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 750);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page ? page : "<!doctype html><p>bare</p>", "about:blank");
  g_free(page);
  gtk_main();
  return 0;
}
