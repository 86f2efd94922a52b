// A small GTK 3 target for the per-request benchmarks: one window of ten widgets, so that a
// request's tree read is short and its fixed costs show. Its windows publish the application
// ID org.quillfen.SmallTarget, which requests name as their target, or the ID given as its
// one argument (a copy of it made large stands for an application of a large executable).
#include <gtk/gtk.h>

#include <initializer_list>

namespace {

void activate(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Small target");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 300);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("A small target"));
  // Typed text stops at a few characters: an entry that kept every round's text would make
  // each key cost the target more and more, and the typing rows measure the agent.
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(entry), 32);
  gtk_container_add(GTK_CONTAINER(box), entry);
  for (const char* label : {"First", "Second", "Third"}) {
    gtk_container_add(GTK_CONTAINER(box), gtk_button_new_with_label(label));
  }
  gtk_container_add(GTK_CONTAINER(box), gtk_check_button_new_with_label("Checked"));
  gtk_container_add(GTK_CONTAINER(box), gtk_toggle_button_new_with_label("Toggle"));
  gtk_container_add(GTK_CONTAINER(box),
                    gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1));
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* application = gtk_application_new(argc > 1 ? argv[1] : "org.quillfen.SmallTarget",
                                                    G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
  // The ID is not a file to open: GApplication sees the program's name alone.
  const int status = g_application_run(G_APPLICATION(application), 1, argv);
  g_object_unref(application);
  return status;
}
