#include "platform/notice.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace quorvane::platform {

namespace {

// The dialog's labels can be selected and copied, and wrap at this many
// characters: a path or a database message runs long.
constexpr int kLineChars = 70;

void make_selectable(GtkWidget* widget, gpointer) {
    if (!GTK_IS_LABEL(widget)) return;
    gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(widget), kLineChars);
    gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
}

// The system's request to end the program (SIGTERM at log-out or shut-down, SIGINT from a
// terminal) closes the notice as its button does: the dialog runs a main loop of its own,
// which the application's quit does not end.
gboolean close_on_request(gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void show_fatal_notice(const FatalNotice& notice) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               notice.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "終了", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                          make_selectable, nullptr);
    // The button holds the focus: a focused label would show all its text selected.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE));
    const guint on_term = g_unix_signal_add(SIGTERM, close_on_request, dialog);
    const guint on_int = g_unix_signal_add(SIGINT, close_on_request, dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    g_source_remove(on_term);
    g_source_remove(on_int);
    gtk_widget_destroy(dialog);
}

}  // namespace quorvane::platform
