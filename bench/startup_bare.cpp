// The yardstick of the start-up bench: a bare GTK 3 + WebKitGTK 4.1 program
// with one 1280×800 window on a page file. Once the page has loaded it runs
// the script file in it as an async function body, prints "page-test: page
// script ran" on stdout once the script has reached its first wait, and stays
// until it is killed.
//
//   quorvane_bench_startup_bare PAGE.html SCRIPT.js
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_script;

void on_after_script(GObject*, GAsyncResult*, gpointer) {
    std::printf("page-test: page script ran\n");
    std::fflush(stdout);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    static bool started = false;
    if (event != WEBKIT_LOAD_FINISHED || started) return;
    started = true;
    webkit_web_view_call_async_javascript_function(view, g_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    // Queued behind the script: it answers once the script has run up to
    // its first wait, with the same line the window prints.
    webkit_web_view_evaluate_javascript(view, "1", -1, nullptr, nullptr, nullptr, on_after_script, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // The renderer the window runs with (it fails under a virtual display).
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);
    if (argc != 3) {
        g_printerr("usage: quorvane_bench_startup_bare PAGE.html SCRIPT.js\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    g_script = ss.str();
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) return 2;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
